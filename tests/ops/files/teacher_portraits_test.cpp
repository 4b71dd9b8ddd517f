#include "ops/files/teacher_portraits.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "files_test_support.h"

namespace kev::ops::files {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using standin::RecordedRequest;
using standin::Reply;
using test::read_bytes;
using test::write_bytes;

using Progress = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

class PortraitsTest : public test::ServiceFixture {
  protected:
    PortraitsTest() : catalog(base.path() / "catalog") {
        fs::create_directories(catalog);
        // The service's catalog: what catalog_files holds, 404 for the rest.
        services.site.route_prefix("GET", "/cat/", [this](const RecordedRequest& r) {
            // Drops the five characters of "/cat/", so /cat/teachers/T.jpg is looked up as
            // teachers/T.jpg. The lookup happens at each request, which lets a test fill
            // catalog_files after the fixture is built.
            const std::string path = r.path.substr(5);
            auto it = catalog_files.find(path);
            if (it == catalog_files.end()) {
                return Reply::json(R"({"error":"not found"})", 404);
            }
            return it->second;
        });
    }
    void reply(const json& value) {
        services.site.route("GET", "/api/5/copysortfilessotr", Reply::json(value.dump()));
    }
    test::Sent run() {
        return test::run_op([&](const OpSender& s) {
            prepare_teacher_portraits(*client, {order, ALBUM}, catalog, s);
        });
    }
    // Counts the requests for one exact catalog path, which shows whether a download was tried at
    // all, even when it ended in a 404.
    std::size_t cat_requests(const std::string& path) const {
        return services.site.requests_to("/cat/" + path).size();
    }

    fs::path catalog;
    std::map<std::string, Reply> catalog_files;
    // Built from order, which the base fixture has set up by the time this member is initialised.
    // The folder itself isn't created here.
    const fs::path portraits = order / "album" / "sotr_photos";
};

TEST_F(PortraitsTest, LocalCatalogAndDownloadedSources) {
    // The same name with different bytes in both places shows which one wins: the order's own copy
    // comes before the catalog's.
    write_bytes(order / "teachers/Ivanova.jpg", "order copy");
    write_bytes(catalog / "teachers/Ivanova.jpg", "catalog copy");
    write_bytes(catalog / "teachers/Petrov.CR3", "catalog raw");
    // Only the small copy of Teacher01 exists. Its .jpg gives a 404, after which the operation
    // asks for Teacher01_sm.webp.
    catalog_files["teachers/Teacher01_sm.webp"] = Reply::text("small webp", 200, "image/webp");
    catalog_files["teachers/Teacher02.png"] = Reply::text("png bytes", 200, "image/png");
    catalog_files["teachers/x.averyverylongext"] = Reply::text("odd", 200, "image/webp");
    reply({{"makevins", {{"b", json::array({1, 2})}, {"a", {{"x", "й"}}}}},
           {"files",
            json::array({
                {{"src", "teachers\\Ivanova.jpg"}, {"dst", "album/sotr_photos/Иванова А.В.jpg"}},
                {{"src", "teachers/Petrov.CR3"}, {"dst", "album/sotr_photos/Петров П.jpg"}},
                {{"src_url", "teachers/Teacher01.jpg"}, {"dst", "album/sotr_photos/Сидорова.jpg"}},
                // A folder of that name is no portrait: the download still runs.
                {{"src", "teachers"},
                 {"src_url", "teachers/Teacher02.png"},
                 {"dst", "album/sotr_photos/Орлова.jpg"}},
                {{"src", "teachers/Ivanova.jpg"}},
                {{"src", "teachers/none.jpg"}, {"dst", "album/sotr_photos/Никто.jpg"}},
                {{"src_url", "teachers/Caps.JPG"}, {"dst", "album/sotr_photos/Капс.jpg"}},
                {{"src_url", "teachers/x.averyverylongext"}, {"dst", "album/sotr_photos/Икс.jpg"}},
            })}});
    auto sent = run();
    // Of 8 entries 2 are copied, 3 downloaded and 2 skipped. The eighth is the one without a dst,
    // which is in none of the counts.
    ASSERT_TRUE(sent.ok()) << sent.text();
    EXPECT_EQ(sent.text(),
              "Портреты готовы: скопировано — 2, скачано с сервера — 3, пропущено — 2.\nФайлы и "
              "makevins.json лежат в album\\sotr_photos");
    EXPECT_EQ(read_bytes(portraits / "Иванова А.В.jpg"), "order copy");
    // The saved name keeps the stem of dst and takes the extension of what was really obtained:
    // .CR3 from the local file, .webp from the small copy.
    EXPECT_EQ(read_bytes(portraits / "Петров П.CR3"), "catalog raw");
    EXPECT_EQ(read_bytes(portraits / "Сидорова.webp"), "small webp");
    EXPECT_EQ(read_bytes(portraits / "Орлова.png"), "png bytes");
    // The long extension of the address isn't carried over; the file is named .webp, in line with
    // the content type of the reply.
    EXPECT_EQ(read_bytes(portraits / "Икс.webp"), "odd");
    EXPECT_EQ(cat_requests("teachers/Teacher01.jpg"), 1u);
    EXPECT_EQ(cat_requests("teachers/Caps.JPG"), 1u);
    // The small copy is tried after a missing .jpg, as for Teacher01, but not after .JPG, so the
    // upper-case name ends with one request.
    EXPECT_EQ(cat_requests("teachers/Caps_sm.webp"), 0u);
    // The wording depends on the entry: without a src_url there was nothing to download, while the
    // next message follows a download that found nothing.
    EXPECT_TRUE(sent.logged("Нет источника для album/sotr_photos/Никто.jpg (пропускаем)"));
    EXPECT_TRUE(sent.logged(
        "Портрет не найден локально и на сервере (пропускаем): album/sotr_photos/Капс.jpg"));
    // Skipped portraits move the progress on too. Only the fifth entry, which has no dst, reports
    // nothing, hence the step from 4 to 6.
    EXPECT_EQ(sent.progress(),
              (Progress{{0, 8}, {1, 8}, {2, 8}, {3, 8}, {4, 8}, {6, 8}, {7, 8}, {8, 8}}));
    // The object is written with two-space indents, Cyrillic left unescaped and no final newline.
    // nlohmann::json keeps its keys sorted, so a comes before b although the list gave b first.
    EXPECT_EQ(read_bytes(portraits / "makevins.json"),
              "{\n  \"a\": {\n    \"x\": \"й\"\n  },\n  \"b\": [\n    1,\n    2\n  ]\n}");
    for (const auto& entry : fs::directory_iterator(portraits)) {
        EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
    }
}

TEST_F(PortraitsTest, FailedDownloadStopsTryingTheSmallCopy) {
    // Only a 404 means that the picture isn't there and leads to the small copy. A 500 says
    // nothing about that, so the small copy is left alone even though the service has it.
    catalog_files["teachers/T.jpg"] = Reply::json(R"({"error":"сбой"})", 500);
    catalog_files["teachers/T_sm.webp"] = Reply::text("small", 200, "image/webp");
    reply({{"files",
            json::array({{{"src_url", "teachers/T.jpg"}, {"dst", "album/sotr_photos/T.jpg"}}})}});
    auto sent = run();
    ASSERT_TRUE(sent.ok());
    const auto logs = sent.logs();
    // The failed download and the skipped portrait are logged separately, in that order.
    ASSERT_EQ(logs.size(), 2u);
    EXPECT_TRUE(logs[0].starts_with("Скачивание teachers/T.jpg: ")) << logs[0];
    EXPECT_EQ(logs[1],
              "Портрет не найден локально и на сервере (пропускаем): album/sotr_photos/T.jpg");
    EXPECT_EQ(cat_requests("teachers/T_sm.webp"), 0u);
    EXPECT_FALSE(fs::exists(portraits / "T.webp"));
}

TEST_F(PortraitsTest, EmptyListKeepsAnOlderMakevins) {
    write_bytes(portraits / "makevins.json", "old");
    // An empty list is a valid answer and the run succeeds with zeros. Without a makevins value in
    // it, the file from an earlier run isn't touched.
    reply({{"files", json::array()}});
    auto sent = run();
    EXPECT_EQ(sent.text(),
              "Портреты готовы: скопировано — 0, скачано с сервера — 0, пропущено — 0.\nФайлы и "
              "makevins.json лежат в album\\sotr_photos");
    EXPECT_EQ(sent.progress(), (Progress{{0, 0}}));
    EXPECT_EQ(read_bytes(portraits / "makevins.json"), "old");
}

TEST_F(PortraitsTest, ListFailuresEndTheOperation) {
    // The list has to hold files as an array: here it is first absent and then a string. Both are
    // refused before the portraits folder is created.
    reply({{"makevins", 1}});
    EXPECT_EQ(run().text(), "Сервер не вернул список портретов (ошибка?).");
    reply({{"files", "x"}});
    EXPECT_EQ(run().text(), "Сервер не вернул список портретов (ошибка?).");
    EXPECT_FALSE(fs::exists(portraits));

    services.site.route("GET", "/api/5/copysortfilessotr", Reply::json(R"({"error":"нет"})", 403));
    auto failed = run();
    EXPECT_FALSE(failed.ok());
    EXPECT_EQ(failed.text(), "copysortfilessotr: сервер ответил 403: нет");

    // A plain file named album makes it impossible to create album/sotr_photos. This works only
    // because the runs above created no folder there.
    write_bytes(order / "album", "a file in the way");
    reply({{"files", json::array()}});
    auto blocked = run();
    EXPECT_FALSE(blocked.ok());
    EXPECT_TRUE(blocked.text().starts_with("Не удалось создать " + portraits.string() + ": "))
        << blocked.text();
}

TEST_F(PortraitsTest, UnsavableDownloadsAndEscapingTargetsAreSkipped) {
    catalog_files["t/A.jpg"] = Reply::text("a", 200, "image/jpeg");
    // The folder isn't empty, so neither renaming a file onto it nor a plain remove can clear the
    // name.
    fs::create_directories(portraits / "Busy.jpg" / "inside");  // a folder where the file goes
    const fs::path outside = base.path() / "outside";
    fs::create_directories(outside);
    // The link sits in the portraits folder but leads out of the order, so the third dst looks
    // harmless until the link is followed.
    fs::create_directory_symlink(outside, portraits / "link");
    reply({{"files", json::array({
                         {{"src_url", "t/A.jpg"}, {"dst", "album/sotr_photos/Busy.jpg"}},
                         {{"src_url", "t/A.jpg"}, {"dst", "../../../escaped.jpg"}},
                         {{"src_url", "t/A.jpg"}, {"dst", "album/sotr_photos/link/A.jpg"}},
                     })}});
    auto sent = run();
    ASSERT_TRUE(sent.ok());
    EXPECT_TRUE(sent.logged("Не удалось сохранить " + (portraits / "Busy.jpg").string()));
    // A failed save must not leave its temporary file beside the portraits.
    EXPECT_FALSE(fs::exists(portraits / "Busy.jpg.tmp"));
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_FALSE(fs::exists(base.path() / "escaped.jpg"));
    // All three entries count as skipped, the one that couldn't be saved as well as the two whose
    // target leaves the order, and the run is still a success.
    EXPECT_TRUE(sent.text().find("скачано с сервера — 0, пропущено — 3") != std::string::npos)
        << sent.text();
}

}  // namespace
}  // namespace kev::ops::files
