// The desktop's "Пополнить каталог из заказа" over the real refill: the row enabled by the
// program's own wiring, the confirmation, and the refill of the active order to its Done.
#include <fstream>

#include "api/state_files.h"
#include "orders/desk_fixture.h"
#include "standin/catalog_archive_standin.h"

namespace fs = std::filesystem;
using namespace kev::desktop;
using nlohmann::json;

namespace {

class CatalogRefillRun : public kev::desktop::testing::DeskFixture {
  protected:
    void SetUp() override {
        DeskFixture::SetUp();
        operations = &kev::ops::operations();
        portraits = std::make_unique<kev::standin::CatalogArchiveStandin>(service.site);
        root = base / "cat";
        kev::api::settings_set(base, "cat_sotr_path", root.string());
    }
    std::unique_ptr<kev::standin::CatalogArchiveStandin> portraits;
    fs::path root;
};

TEST_F(CatalogRefillRun, RefillsTheActiveOrderToItsDone) {
    start_desk();
    const int row = row_of("catalog_refill");
    EXPECT_FALSE(ctx->command_model->row(row)->disabled);

    const fs::path order = make_order(77, "4А");
    fs::create_directories(order / "album" / "sotr_photos");
    std::ofstream(order / "album" / "sotr_photos" / "Иванова Анна.jpg", std::ios::binary)
        << "портрет";
    portraits->set_portraits(
        77, json::array({kev::standin::portrait("album/jpg/IMG_1.jpg", "Иванова Анна.jpg")}));
    ctx->hooks.activate_order(*ctx, order);
    ASSERT_TRUE(wait_for([&] { return ctx->order_slot->get().has_value(); }));

    ctx->hooks.run_command(*ctx, row);
    QQuickWindow* dialog = last_window();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->property("title").toString(), "Пополнение каталога из заказа");
    QMetaObject::invokeMethod(dialog, "answered", Q_ARG(bool, true));
    ASSERT_TRUE(
        wait_log("пополнено: 1 фото (пропущено дублей/отсутствующих: 0); нажмите "
                 "«Синхронизировать каталог» для отправки",
                 8000));
    EXPECT_TRUE(log_has("Иванова Анна: +Иванова Анна_1.jpg"));
    // Without an address in album.info the school's name stands for its city.
    EXPECT_TRUE(fs::exists(root / "Школа 5" / "Школа 5" / "Иванова Анна" / "Иванова Анна_1.jpg"));
    EXPECT_EQ(service.site.requests_to("/api/77/copysortfilessotr").size(), 1u);
}

// The refill is given the order's album folder, so an order folder that is itself named
// "album" still finds its portraits.
TEST_F(CatalogRefillRun, AnOrderFolderNamedAlbum) {
    start_desk();
    const fs::path made = make_order(78, "5Б");
    const fs::path order = base / "studio" / "album";
    fs::create_directories(order.parent_path());
    fs::rename(made, order);
    fs::create_directories(order / "album" / "sotr_photos");
    std::ofstream(order / "album" / "sotr_photos" / "Петров Пётр.jpg", std::ios::binary)
        << "портрет";
    portraits->set_portraits(
        78, json::array({kev::standin::portrait("album/jpg/IMG_2.jpg", "Петров Пётр.jpg")}));
    ctx->hooks.activate_order(*ctx, order);
    ASSERT_TRUE(wait_for([&] { return ctx->order_slot->get().has_value(); }));

    ctx->hooks.run_command(*ctx, row_of("catalog_refill"));
    QQuickWindow* dialog = last_window();
    ASSERT_NE(dialog, nullptr);
    QMetaObject::invokeMethod(dialog, "answered", Q_ARG(bool, true));
    ASSERT_TRUE(
        wait_log("пополнено: 1 фото (пропущено дублей/отсутствующих: 0); нажмите "
                 "«Синхронизировать каталог» для отправки",
                 8000));
    EXPECT_TRUE(log_has("Петров Пётр: +Петров Пётр_1.jpg"));
}

}  // namespace
