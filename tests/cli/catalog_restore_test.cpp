// catalog-restore and catalog-restore --over through the real program, against the stand-in
// service's catalog, in a base folder of their own.
#include <gtest/gtest.h>
#include <webp/encode.h>

#include <fstream>
#include <vector>

#include "cli/cli_fixture.h"
#include "standin/catalog_standin.h"
#include "support/files.h"

namespace kev::cli::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Encodes a 16 by 12 picture whose bytes follow a fixed pattern, so each call builds the same
// image. The index times 7 wraps at 256: byte 37 becomes 259 - 256 = 3. The encoder allocates the
// output, so the bytes are copied into the string before WebPFree releases them.
std::string small_webp() {
    const int w = 16, h = 12;
    std::vector<unsigned char> rgb(static_cast<std::size_t>(w * h * 3));
    for (std::size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = static_cast<unsigned char>(i * 7);
    uint8_t* out = nullptr;
    const size_t size = WebPEncodeRGB(rgb.data(), w, h, w * 3, 80, &out);
    std::string bytes(reinterpret_cast<const char*>(out), size);
    WebPFree(out);
    return bytes;
}

using kev::testing::read_bytes;

// The service's catalog holds one teacher with two photos, but only photo 77 has a file put behind
// its path. Each full pull therefore meets both a preview it can download and one it can't.
class CliCatalogRestore : public CliTest {
  protected:
    void SetUp() override {
        CliTest::SetUp();
        catalog_ = std::make_unique<standin::CatalogStandin>(svc_.site);
        catalog_->put_file("Москва/77.webp", small_webp());
        catalog_->set_cities(json::array({standin::cat_city(
            12, "Москва",
            json::array({standin::cat_org(
                340, "Школа №5",
                json::array({standin::cat_teacher(
                    9, "Иванова Анна",
                    json::array(
                        {standin::cat_photo(77, "m77", 16, 12, "/cat/Москва/77.webp"),
                         standin::cat_photo(78, "m78", 16, 12, "/cat/нет/78.webp")}))}))}))}));
        // Only the setting is written here. The folder itself is left for the program to create,
        // which lets a test check that a failed run creates nothing.
        root_ = base_ / "каталог";
        set_setting("cat_sotr_path", root_.string());
    }
    std::unique_ptr<standin::CatalogStandin> catalog_;
    fs::path root_;
};

// Runs the command three times on one folder: a first merge, an overwrite and a second overwrite.
// The files read after one run are what the backups are compared with after the next.
TEST_F(CliCatalogRestore, MergeThenOverwrite) {
    sign_in();
    auto r = run({"catalog-restore"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Photo 78 has no preview to fetch, yet it is still counted: two photos added, one preview
    // downloaded.
    EXPECT_EQ(r.out,
              "фото 78: превью недоступно, привязка по md5\n"
              "городов +1, школ +1, учителей +1, фото +2 (скачано превью 1)\n");
    EXPECT_EQ(r.err, "прогресс: 0/2\nпрогресс: 2/2\n");
    const fs::path school = root_ / "Москва" / "Школа №5";
    EXPECT_TRUE(fs::exists(school / "Иванова Анна" / "77.webp"));
    EXPECT_EQ(svc_.site.requests_to("/api/getcat").at(0).header("authorization"), "Bearer tok-1");
    const std::string manifest = read_bytes(school / "catalog.json");
    const std::string journal = read_bytes(root_ / "catalog_journal.json");

    // Overwrite sets the old files aside and builds them anew from the folders on disk.
    r = run({"catalog-restore", "x", "--over"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The summary is cut from the last occurrence of its first word, so lines printed earlier
    // don't matter. No preview is downloaded this time, as 77.webp is already in the teacher's
    // folder.
    EXPECT_EQ(r.out.substr(r.out.rfind("городов")),
              "городов +0, школ +1, учителей +1, фото +2 (скачано превью 0)\n");
    EXPECT_EQ(read_bytes(school / "catalog.json.bak"), manifest);
    EXPECT_EQ(read_bytes(root_ / "catalog_journal.json.bak"), journal);
    EXPECT_TRUE(fs::exists(school / "catalog.json"));

    // Once made, a backup stays: the next overwrite numbers its own.
    const std::string second = read_bytes(school / "catalog.json");
    // The first backups must still hold the files from the merge, while the manifest made by the
    // previous overwrite goes to the name with 2 in it.
    r = run({"catalog-restore", "--over"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(read_bytes(school / "catalog.json.bak"), manifest);
    EXPECT_EQ(read_bytes(root_ / "catalog_journal.json.bak"), journal);
    EXPECT_EQ(read_bytes(school / "catalog.json.2.bak"), second);
}

// A failed overwrite must leave both files byte for byte as they were. The retry then has to put
// those same originals into the plain .bak names.
TEST_F(CliCatalogRestore, AnOverwriteThatFailsLeavesTheStudiosFilesAndARetryKeepsThem) {
    sign_in();
    ASSERT_EQ(run({"catalog-restore"}).exit_code, 0);
    const fs::path school = root_ / "Москва" / "Школа №5";
    const std::string manifest = read_bytes(school / "catalog.json");
    const std::string journal = read_bytes(root_ / "catalog_journal.json");
    // The journal cannot be written at the end of the pull.
    fs::create_directories(root_ / "catalog_journal.json.tmp");
    auto r = run({"catalog-restore", "--over"});
    EXPECT_EQ(r.exit_code, 1);
    // The leading newline shows that the error starts a line of its own after the progress output.
    // Only the fixed start of the message is compared.
    EXPECT_NE(r.err.find("\nОШИБКА: запись "), std::string::npos) << r.err;
    EXPECT_EQ(read_bytes(school / "catalog.json"), manifest);
    EXPECT_EQ(read_bytes(root_ / "catalog_journal.json"), journal);

    // This removes the blocking directory, and would throw if anything had been left inside it.
    fs::remove(root_ / "catalog_journal.json.tmp");
    r = run({"catalog-restore", "--over"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(read_bytes(school / "catalog.json.bak"), manifest);
    EXPECT_EQ(read_bytes(root_ / "catalog_journal.json.bak"), journal);
}

// Covers an error the service words itself, printed as it came, and then a service that can't be
// reached, where the program names the operation that failed. Sign-in has to come first, since it
// needs the running service.
TEST_F(CliCatalogRestore, ServiceErrorsEndWithTheirText) {
    sign_in();
    svc_.site.route("GET", "/api/getcat", standin::Reply::json(R"({"error":"каталог закрыт"})"));
    auto r = run({"catalog-restore"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "ОШИБКА: каталог закрыт\n");
    svc_.site.stop();
    r = run({"catalog-restore", "--over"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "ОШИБКА: Восстановление каталога с сервера: нет связи с сервером\n");
    // Neither failed pull may leave a catalog folder behind.
    EXPECT_FALSE(fs::exists(root_));
}

// A reply cut short names what arrived, the word agreeing with the count.
TEST_F(CliCatalogRestore, ACutReplySaysHowMuchArrived) {
    sign_in();
    // Only the first 21 bytes are ever sent, ending just after the id_city key. They come before
    // the Cyrillic title, so a prefix never splits a letter.
    const std::string reply = R"({"cities":[{"id_city":1,"title":"Москва","orgs":[]},)";
    // The counts cover the different Russian number forms: 1 and 21 follow the singular, 2 takes
    // its own ending, and 5 the plural.
    const std::vector<std::pair<std::size_t, std::string>> cases = {
        {1, "1 байт"}, {2, "2 байта"}, {5, "5 байт"}, {21, "21 байт"}};
    for (const auto& [n, counted] : cases) {
        SCOPED_TRACE(counted);
        standin::Reply cut;
        // The callback keeps its own copy of the prefix, sends it and returns false. The client
        // must then report the reply as broken off, not as bad JSON.
        cut.stream = [part = reply.substr(0, n)](standin::StreamWriter& w) {
            (void)w.write(part);
            return false;
        };
        svc_.site.route("GET", "/api/getcat", cut);
        auto r = run({"catalog-restore"});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err,
                  "ОШИБКА: Восстановление каталога с сервера: ответ сервера оборвался (получено " +
                      counted + ")\n");
    }
}

}  // namespace
}  // namespace kev::cli::test
