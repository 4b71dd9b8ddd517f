// catalog-refill through the real program against the stand-in service: the order's teacher
// portraits taken into the catalog folder, from the active order and from --album-root.
#include <gtest/gtest.h>

#include <fstream>

#include "cli/cli_fixture.h"
#include "standin/catalog_archive_standin.h"
#include "support/files.h"

namespace kev::cli::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using kev::testing::put;

class CliCatalogRefill : public CliTest {
  protected:
    void SetUp() override {
        CliTest::SetUp();
        service_ = std::make_unique<standin::CatalogArchiveStandin>(svc_.site);
        svc_.site.route("GET", "/api/albums", standin::Reply::json(R"({"data":[
            {"id":44,"org_name":"Лицей","org_address":"Тверь","city_id":69,"org_id":410},
            {"id":55,"org_name":"Школа №5","org_address":"Москва","city_id":12,"org_id":340}]})"));
        root_ = base_ / "каталог";
        set_setting("cat_sotr_path", root_.string());
    }
    std::unique_ptr<standin::CatalogArchiveStandin> service_;
    fs::path root_;
};

TEST_F(CliCatalogRefill, FromTheActiveOrderAndFromAnotherFolder) {
    sign_in();
    const fs::path active = make_order(55, "order-55");
    set_setting("active_dir", active.string());
    put(active / "album" / "jpg" / "IMG_1.jpg", "портрет 1");
    service_->set_portraits(
        55, json::array(
                {standin::portrait("album\\jpg\\IMG_1.jpg", "Иванова Анна.jpg"),
                 standin::portrait("album/jpg/IMG_2.jpg", "Петров.jpg"),
                 standin::portrait("album/jpg/IMG_3.jpg", "Сидоров.jpg", "teachers/Сидоров.jpg")}));
    auto r = run({"catalog-refill", "55"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out,
              "Иванова Анна: +Иванова Анна_1.jpg\n"
              "Петров: полноразмерник не найден — пропущен\n"
              "пополнено: 1 фото (пропущено дублей/отсутствующих: 1); нажмите «Синхронизировать "
              "каталог» для отправки\n");
    // Progress shows at most a few values a second: the first and the last are always there.
    EXPECT_TRUE(r.err.starts_with("прогресс: 0/3\n")) << r.err;
    EXPECT_TRUE(r.err.ends_with("прогресс: 2/3\n")) << r.err;
    const fs::path school = root_ / "Москва" / "Школа №5";
    EXPECT_TRUE(fs::exists(school / "Иванова Анна" / "Иванова Анна_1.jpg"));
    EXPECT_TRUE(fs::exists(school / "catalog.json"));
    EXPECT_TRUE(fs::exists(root_ / "catalog_journal.json"));
    EXPECT_EQ(svc_.site.requests_to("/api/55/copysortfilessotr").at(0).header("authorization"),
              "Bearer tok-1");

    // Another order, not the active one, through its album folder.
    const fs::path other = base_ / "order-44";
    put(other / "album" / "sotr_photos" / "Смирнова Елена.jpg", "портрет 2");
    service_->set_portraits(
        44, json::array({standin::portrait("album/jpg/IMG_9.jpg", "Учителя/Смирнова Елена.jpg")}));
    r = run({"catalog-refill", "44", "--album-root", (other / "album").string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "Смирнова Елена: +Смирнова Елена_1.jpg");
    EXPECT_TRUE(fs::exists(root_ / "Тверь" / "Лицей" / "Смирнова Елена" / "Смирнова Елена_1.jpg"));

    // The same order again: everything is in the catalog already.
    r = run({"catalog-refill", "55"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(r.out.find("Иванова Анна: это фото уже в каталоге — пропущено\n") !=
                std::string::npos)
        << r.out;
    EXPECT_FALSE(fs::exists(school / "Иванова Анна" / "Иванова Анна_2.jpg"));
}

}  // namespace
}  // namespace kev::cli::test
