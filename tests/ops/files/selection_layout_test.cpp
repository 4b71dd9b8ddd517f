#include "ops/files/selection_layout.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "files_test_support.h"

namespace kev::ops::files {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using standin::Reply;
using test::read_bytes;
using test::write_bytes;

using Progress = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

class LayoutTest : public test::ServiceFixture {
  protected:
    void reply(const json& value) {
        services.site.route("GET", "/api/5/copysort", Reply::json(value.dump()));
    }
    // What the operation sends through s is gathered in the returned Sent, so text, log and
    // progress can be compared after the call has ended.
    test::Sent run() {
        return test::run_op([&](const OpSender& s) {
            copysort_layout(*client, {order, ALBUM}, s);
        });
    }
    // without: the places of the names left without a photo, as the final text lists them
    std::string done_text(int photos, int mounts, int missing,
                          const std::string& without = {}) const {
        return fmt::format(
            "Раскладка готова: фото — {}, mount.json — {}, отсутствующих — {}.\n{}Фото лежат в "
            "album\\fiolist",
            photos, mounts, missing,
            without.empty() ? "" : "Без фото (нет файла-источника): " + without + ".\n");
    }
    // Unlike done_text, the failure text gives only the number of missing photos and not their
    // places.
    std::string nothing_text(int mounts, int missing) const {
        return fmt::format(
            "Ничего не разложено: в album\\fiolist не скопировано ни одного фото (mount.json — "
            "{}, отсутствующих — {}). Фото для раскладки берутся из album\\jpg: сначала "
            "выполните «Фото детей» и «AI Ретушь» (фото должны быть загружены на сервер), затем "
            "снова «Выбранные фотографии».",
            mounts, missing);
    }
};

TEST_F(LayoutTest, BuildsFoldersMountsWorkbookAndPhotos) {
    write_bytes(order / "album/jpg/IMG_0042.jpg", "jpg 42");
    write_bytes(order / "album/jpg/IMG_0043.JPG", "jpg 43");
    const std::string mount_text = "{\"is_sotr\":0,  \"name_album\": \"1А\"}\n";
    // Some entries are unusable: 7 is no path, the mount.json of 1Б is an object where text is
    // expected, and the last photo has an empty src. They must not fail the run or take their
    // neighbours with them.
    const json layout = {
        {"mkdir", json::array({"album/fiolist/1А", 7, "album\\fiolist\\1Б"})},
        {"mount",
         {{"album/fiolist/1А/mount.json", mount_text},
          {"album/fiolist/1Б/mount.json", {{"not", "text"}}}}},
        {"xlsx", "UEsDBA=="},  // "PK\3\4"
        {"photos",
         json::array({
             {{"src", "album/jpg/IMG_0042.*"}, {"dst", "album/fiolist/1А/Фамилия Имя.jpg"}},
             {{"src", "album/jpg/IMG_0043.*"}, {"dst", "album/fiolist/1Б/Другой.jpg"}},
             {{"src", "album/jpg/IMG_0099.*"}, {"dst", "album/fiolist/1Б/Нет.jpg"}},
             {{"src", ""}, {"dst", "album/fiolist/1Б/x.jpg"}},
         })},
    };
    reply(layout);
    auto sent = run();
    ASSERT_TRUE(sent.ok()) << sent.text();
    // Of the four photos two are copied and IMG_0099 has no file, so one is missing; the entry
    // with the empty src is in neither count. The place is shown relative to the order and with
    // backslashes, though the layout wrote it with slashes.
    EXPECT_EQ(sent.text(), done_text(2, 1, 1, "album\\fiolist\\1Б\\Нет.jpg"));
    EXPECT_TRUE(fs::is_directory(order / "album/fiolist/1Б"));
    // The uneven spaces and the final newline of mount_text show that the text is written byte for
    // byte; parsing it and dumping it again would lose them.
    EXPECT_EQ(read_bytes(order / "album/fiolist/1А/mount.json"), mount_text);
    EXPECT_FALSE(fs::exists(order / "album/fiolist/1Б/mount.json"));
    EXPECT_EQ(read_bytes(order / "сводная.xlsx"), std::string("PK\3\4"));
    EXPECT_EQ(read_bytes(order / "album/fiolist/1А/Фамилия Имя.jpg"), "jpg 42");
    // The copy takes the extension of the file that the .* pattern found, so a dst ending in .jpg
    // becomes .JPG here.
    EXPECT_EQ(read_bytes(order / "album/fiolist/1Б/Другой.JPG"), "jpg 43");
    EXPECT_TRUE(sent.logged("Нет файла-источника (пропускаем): " +
                            (order / "album/jpg/IMG_0099.*").string()));
    // The total is the length of the list, unusable entries included, and the first number grows
    // only with a copy. With 2 copies out of 4 entries the progress therefore ends at 2 of 4.
    EXPECT_EQ(sent.progress(), (Progress{{0, 4}, {1, 4}, {2, 4}}));

    // The same layout again replaces what it names and counts the same.
    write_bytes(order / "album/fiolist/1А/mount.json", "stale");
    auto again = run();
    EXPECT_EQ(again.text(), done_text(2, 1, 1, "album\\fiolist\\1Б\\Нет.jpg"));
    EXPECT_EQ(read_bytes(order / "album/fiolist/1А/mount.json"), mount_text);
}

// A later entry replaces what an earlier one wrote under the same name; the count is of files
// written, and the repeat is in the log.
TEST_F(LayoutTest, ADestinationNamedTwiceIsOneFileAndLogged) {
    write_bytes(order / "album/jpg/IMG_0001.jpg", "first");
    write_bytes(order / "album/jpg/IMG_0011.jpg", "eleventh");
    write_bytes(order / "album/jpg/IMG_0002.jpg", "second");
    // The first and third entries name one file, once with slashes and once with backslashes, so
    // they are recognised as the same only after the separators are made alike.
    reply(
        {{"photos", json::array({
                        {{"src", "album/jpg/IMG_0001.*"}, {"dst", "album/fiolist/1А/Анна.jpg"}},
                        {{"src", "album/jpg/IMG_0002.*"}, {"dst", "album/fiolist/1А/Иван.jpg"}},
                        {{"src", "album/jpg/IMG_0011.*"}, {"dst", "album\\fiolist\\1А\\Анна.jpg"}},
                    })}});
    auto sent = run();
    ASSERT_TRUE(sent.ok()) << sent.text();
    // Three copies leave two files, and Анна.jpg is counted once.
    EXPECT_EQ(sent.text(), done_text(2, 0, 0));
    EXPECT_EQ(read_bytes(order / "album/fiolist/1А/Анна.jpg"), "eleventh");
    EXPECT_TRUE(sent.logged("Раскладка называет " + (order / "album/fiolist/1А/Анна.jpg").string() +
                            " повторно: файл заменён копией " +
                            (order / "album/jpg/IMG_0011.jpg").string() + "."))
        << ::testing::PrintToString(sent.logs());
    // Progress counts copies made, not distinct files, so it reaches 3 although the text says 2.
    EXPECT_EQ(sent.progress(), (Progress{{0, 3}, {1, 3}, {2, 3}, {3, 3}}));
    // A second run writes the same files again and counts them the same.
    EXPECT_EQ(run().text(), done_text(2, 0, 0));
}

// A layout that copies no photo leaves the albums nothing to build from: the run fails and
// names the steps that fill album/jpg, while what it did write (folders, mount.json) stays for
// the next run to replace.
TEST_F(LayoutTest, NoPhotoLaidOutFailsAndNamesTheStepsBefore) {
    const std::string mount = "album/fiolist/1А/mount.json";
    struct Case {
        const char* what;
        json layout;
        int mounts;
        int missing;
    };
    // The counts after each layout are the mount.json files written and the photos without a
    // source: the last case writes 1 and misses both of its 2 photos.
    const std::vector<Case> cases = {
        {"folders only", {{"mkdir", json::array({"album/fiolist/1А"})}}, 0, 0},
        {"no photo named",
         {{"mkdir", json::array({"album/fiolist/1А"})},
          {"mount", {{mount, "{}"}}},
          {"photos", json::array()}},
         1,
         0},
        {"album/jpg still empty",
         {{"mount", {{mount, "{}"}}},
          {"photos", json::array({
                         {{"src", "album/jpg/IMG_0001.*"}, {"dst", "album/fiolist/1А/Анна.jpg"}},
                         {{"src", "album/jpg/IMG_0002.*"}, {"dst", "album/fiolist/1А/Иван.jpg"}},
                     })}},
         1,
         2},
    };
    for (const auto& c : cases) {
        reply(c.layout);
        // The second run meets the folders and mount.json left by the first and must fail with the
        // same numbers.
        for (int run_no = 1; run_no <= 2; ++run_no) {
            auto sent = run();
            EXPECT_FALSE(sent.ok()) << c.what;
            EXPECT_EQ(sent.text(), nothing_text(c.mounts, c.missing))
                << c.what << ", run " << run_no;
        }
        EXPECT_TRUE(fs::is_directory(order / "album/fiolist/1А")) << c.what;
    }
    EXPECT_TRUE(fs::exists(order / mount));
    EXPECT_FALSE(fs::exists(order / "album/fiolist/1А/Анна.jpg"));

    // Once the photos are there, the same layout is ready.
    write_bytes(order / "album/jpg/IMG_0001.jpg", "jpg 1");
    // The service still gives the layout of the last case. IMG_0001 now has a file and IMG_0002
    // does not, so one copy is enough for success with one photo missing.
    EXPECT_EQ(run().text(), done_text(1, 1, 1, "album\\fiolist\\1А\\Иван.jpg"));
}

TEST_F(LayoutTest, NoLayoutTouchesNothing) {
    // An answer that has neither folders nor photos is no layout, even when it carries mount.json
    // or a workbook, and neither is an array. This is decided before the first write, otherwise
    // the first value would leave files behind.
    for (const json& value :
         {json{{"mount", {{"album/fiolist/1А/mount.json", "{}"}}}, {"xlsx", "UEsDBA=="}},
          json{{"mkdir", json::array()}, {"photos", json::array()}}, json::array({1})}) {
        reply(value);
        auto sent = run();
        EXPECT_FALSE(sent.ok());
        EXPECT_EQ(sent.text(),
                  "Сервер не вернул раскладку (ошибка?). Проверьте, что выбор завершён.");
    }
    EXPECT_FALSE(fs::exists(order / "album"));
    EXPECT_FALSE(fs::exists(order / "сводная.xlsx"));

    // A failed request is told apart from an answer without a layout: the text names the call and
    // the status.
    services.site.route("GET", "/api/5/copysort", Reply::html(502));
    EXPECT_TRUE(run().text().starts_with("copysort: сервер ответил 502")) << run().text();
}

TEST_F(LayoutTest, BadWorkbookLeavesTheOldOne) {
    write_bytes(order / "сводная.xlsx", "old workbook");
    write_bytes(order / "album/jpg/a.jpg", "a");
    // Base64 has to be whole and strict: a foreign character, missing padding or a trailing
    // newline each make the workbook unusable. The old file then stays as it was, the photo is
    // still copied, and the log says nothing.
    for (const char* bad : {"not base64!", "UEsDBA", "UEsDBA==\n", ""}) {
        reply({{"mkdir", json::array({"album/fiolist"})},
               {"xlsx", bad},
               {"photos",
                json::array({{{"src", "album/jpg/a.jpg"}, {"dst", "album/fiolist/a.jpg"}}})}});
        auto sent = run();
        EXPECT_TRUE(sent.ok()) << sent.text();
        EXPECT_TRUE(sent.logs().empty()) << bad;
        EXPECT_EQ(read_bytes(order / "сводная.xlsx"), "old workbook") << bad;
    }
}

TEST_F(LayoutTest, TraversalEntriesCreateNothingOutsideTheOrder) {
    const fs::path outside = base.path() / "outside";
    fs::create_directories(outside);
    fs::create_directories(order / "album");
    // The link lies inside the order but leads out of it, so a check of the path's text alone
    // would let album/link/made through; the target has to be resolved.
    fs::create_directory_symlink(outside, order / "album" / "link");
    write_bytes(order / "album/jpg/a.jpg", "a");
    reply({
        {"mkdir", json::array({"../evil_dir", "/abs/../../x", "C:\\evil", "album/link/made"})},
        {"mount",
         {{"../../evil_mount.json", "{}"},
          {"album/link/mount.json", "{}"},
          {"album/fiolist/ok/mount.json", "{}"}}},
        {"photos", json::array({
                       {{"src", "../../../etc/host*"}, {"dst", "album/fiolist/ok/h.jpg"}},
                       {{"src", "album/jpg/a.jpg"}, {"dst", "../../evil.jpg"}},
                       {{"src", "album/jpg/a.jpg"}, {"dst", "album/link/evil.jpg"}},
                   })},
    });
    auto sent = run();
    // The one mount.json is the entry under album/fiolist/ok. The one missing photo is the entry
    // whose source points out of the order; the two whose destination leaves it are not counted as
    // missing.
    EXPECT_EQ(sent.text(), nothing_text(1, 1));
    EXPECT_TRUE(fs::is_empty(outside));
    // One step up from the order and two steps up are different folders, so each name is looked
    // for in both.
    for (const char* name : {"evil_dir", "evil_mount.json", "evil.jpg", "x"}) {
        EXPECT_FALSE(fs::exists(base.path() / name)) << name;
        EXPECT_FALSE(fs::exists(base.path() / "orders" / name)) << name;
    }
    EXPECT_TRUE(fs::exists(order / "album/fiolist/ok/mount.json"));
}

}  // namespace
}  // namespace kev::ops::files
