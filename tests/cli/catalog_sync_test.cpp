// catalog-sync through the real program: the pull, the push of a new school with its
// teacher's photo, and what the command prints.
#include <gtest/gtest.h>
#include <webp/encode.h>

#include <fstream>
#include <vector>

#include "cli/cli_fixture.h"
#include "platform/operation_lock.h"
#include "standin/catalog_push_standin.h"
#include "standin/catalog_standin.h"

namespace kev::cli::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The seed shifts every byte by 13 per step, so pictures with neighbouring seeds start
// differently: the first byte is 13 for seed 1 and 26 for seed 2. Tests use this to make photos
// that aren't duplicates of one another.
std::string small_webp(int seed) {
    const int w = 16, h = 12;
    std::vector<unsigned char> rgb(static_cast<std::size_t>(w * h * 3));
    for (std::size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = static_cast<unsigned char>(i * 7 + static_cast<std::size_t>(seed) * 13);
    uint8_t* out = nullptr;
    const size_t size = WebPEncodeRGB(rgb.data(), w, h, w * 3, 80, &out);
    std::string bytes(reinterpret_cast<const char*>(out), size);
    WebPFree(out);
    return bytes;
}

class CliCatalogSync : public CliTest {
  protected:
    void SetUp() override {
        CliTest::SetUp();
        catalog_ = std::make_unique<standin::CatalogStandin>(svc_.site);
        push_ = std::make_unique<standin::CatalogPushStandin>(svc_.site);
        catalog_->set_cities(json::array({standin::cat_city(
            12, "Москва",
            json::array({standin::cat_org(
                340, "Школа №5",
                json::array({standin::cat_teacher(9, "Иванова Анна", json::array())}))}))}));
        root_ = base_ / "каталог";
        set_setting("cat_sotr_path", root_.string());
    }
    std::unique_ptr<standin::CatalogStandin> catalog_;
    std::unique_ptr<standin::CatalogPushStandin> push_;
    fs::path root_;
};

// The pulled school and the pushed one differ but share a city. This keeps the two halves of the
// summary distinct and shows that the existing city isn't created again.
TEST_F(CliCatalogSync, PullsPushesAndPrintsBoth) {
    sign_in();
    set_setting("active_dir", make_order(55, "order").string());
    // The quota belongs to order 55, the active one. The summary prints what is left of it: 40 - 6
    // = 34.
    push_->set_rights_quota(55, {{"teachers", {{"limit", 40}, {"used", 6}}}});
    const fs::path lyceum = root_ / "Москва" / "Лицей";
    fs::create_directories(lyceum);
    // The teacher has no folder here, so the name is taken from the file: Петров_Пётр_1.jpg is
    // uploaded for Петров Пётр. The temporary stream closes at the end of the statement, so the
    // bytes are on disk before the program starts.
    std::ofstream(lyceum / "Петров_Пётр_1.jpg", std::ios::binary) << small_webp(1);

    auto r = run({"catalog-sync"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out,
              "Проверяем 1 файл на дубли…\n"
              "вытянуто: городов +0, школ +1, учителей +1, фото +0 (скачано превью 0); "
              "отправлено: создано: городов 0, школ 1, учителей 1; фото отправлено 1 (новых 1); "
              "доступно: учителя 34\n");
    // Progress shows at most a few values a second: the first and the last are always there.
    EXPECT_TRUE(r.err.starts_with("прогресс: 0/1\n")) << r.err;
    EXPECT_TRUE(r.err.ends_with("прогресс: 1/1\n")) << r.err;
    const auto files = push_->uploaded_files();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0]["filename"], "Петров_Пётр_1.jpg");
    EXPECT_EQ(files[0]["teacher"], "Петров Пётр");
    // The id is the one the service gave the city, though the school's folder on disk carries only
    // the city's name.
    EXPECT_EQ(files[0]["city_id"], 12);
    EXPECT_EQ(svc_.site.requests_to("/api/cattree_batch").at(0).header("authorization"),
              "Bearer tok-1");

    // A service that does not answer ends the command with the push's error.
    fs::create_directories(lyceum / "Новый учитель");
    // The empty teacher folder made above gives the second run a new record to send, so it reaches
    // this failing route.
    svc_.site.route("POST", "/api/cattree_batch", standin::Reply::json("{}", 502));
    r = run({"catalog-sync"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(
        r.err.substr(r.err.rfind("ОШИБКА")),
        "ОШИБКА: Синхронизация каталога с сервером: сервер ответил 502: {} — новые записи сверим "
        "при "
        "следующей синхронизации\n");
}

// A batch whose answer cannot be read is reported with its count, the words agreeing.
TEST_F(CliCatalogSync, AnUnreadableBatchSaysHowManyPhotosStayUnsent) {
    sign_in();
    // Every upload is answered with HTML where JSON is expected.
    push_->script_upload(
        [](const json&, std::size_t) { return standin::Reply::text("<html>502</html>"); });
    const fs::path lyceum = root_ / "Москва" / "Лицей";
    const std::vector<std::pair<int, std::string>> cases = {
        {1, "1 фото не отмечено отправленным"}, {2, "2 фото не отмечены отправленными"}};
    // The seed runs on across the cases: 1 for the first, then 2 and 3. No photo repeats the bytes
    // of an earlier one, which could be skipped as a duplicate.
    int seed = 0;
    for (const auto& [n, counted] : cases) {
        SCOPED_TRACE(counted);
        // The school is emptied between cases so that the folder holds exactly n photos.
        fs::remove_all(lyceum);
        fs::create_directories(lyceum);
        for (int i = 1; i <= n; ++i)
            std::ofstream(lyceum / ("Петров_Пётр_" + std::to_string(i) + ".jpg"), std::ios::binary)
                << small_webp(++seed);
        auto r = run({"catalog-sync"});
        // An unreadable upload answer doesn't fail the command; it is reported in the normal
        // output.
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_NE(r.out.find("пакет 1: ответ сервера не читается — " + counted + "\n"),
                  std::string::npos)
            << r.out;
    }
}

TEST_F(CliCatalogSync, IsRefusedWhileAnotherRunHoldsTheCatalogAndSaysWhichOne) {
    // Another program (the desktop, say) is restoring the same catalog folder.
    sign_in();
    // The lock file lies inside the catalog folder, which the fixture doesn't create.
    fs::create_directories(root_);
    // The lock must stay held while the program runs, so the object lives to the end of the test.
    // Its label is the operation name quoted in the refusal.
    const auto other =
        platform::OperationLock::try_take(root_ / "catalog.lock", "Восстановить каталог с сервера");
    ASSERT_TRUE(other.held());
    auto r = run({"catalog-sync"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err,
              "ОШИБКА: каталог учителей занят: уже идёт операция «Восстановить каталог с "
              "сервера» — дождитесь её окончания и запустите снова\n");
    // The refusal comes before the catalog is requested from the service.
    EXPECT_TRUE(svc_.site.requests_to("/api/getcat").empty());
}

}  // namespace
}  // namespace kev::cli::test
