// The desktop's "Восстановить каталог с сервера" over the real catalog operations: the
// counts in the choice dialog, the choice, and the restore to its Done.
#include <QTest>

#include "api/state_files.h"
#include "desktop/commands/command_dispatch.h"
#include "orders/desk_fixture.h"
#include "standin/catalog_standin.h"

namespace fs = std::filesystem;
using namespace kev::desktop;
using namespace kev::desktop::commands;
using kev::ops::catalog::CatalogRestoreSummary;
using nlohmann::json;

namespace {

// The row index passed to run_command. It relies on the position of the restore command in the
// table, so it has to change together with the table's order.
constexpr int CATALOG_RESTORE = 3;

class CatalogRestoreRun : public kev::desktop::testing::DeskFixture {
  protected:
    void SetUp() override {
        DeskFixture::SetUp();
        operations = &kev::ops::operations();
        catalog = std::make_unique<kev::standin::CatalogStandin>(service.site);
        catalog->set_cities(json::array({kev::standin::cat_city(
            12, "Москва",
            json::array({kev::standin::cat_org(
                340, "Школа №5",
                json::array({kev::standin::cat_teacher(
                    9, "Иванова Анна",
                    json::array({kev::standin::cat_photo(77, "m77", 1, 1),
                                 kev::standin::cat_photo(78, "m78", 1, 1)}))}))}))}));
        root = base / "cat";
        kev::api::settings_set(base, "cat_sotr_path", root.string());
    }
    // Looked up afresh on every call, and null until a visible restore window is the newest one,
    // so it can be polled.
    QQuickWindow* restore_dialog() {
        QQuickWindow* w = last_window();
        return w != nullptr && w->isVisible() && w->title() == "Восстановление каталога с сервера"
                   ? w
                   : nullptr;
    }
    std::unique_ptr<kev::standin::CatalogStandin> catalog;
    fs::path root;
};

TEST_F(CatalogRestoreRun, FromTheChoiceToDone) {
    start_desk();
    ctx->hooks.run_command(*ctx, CATALOG_RESTORE);
    ASSERT_TRUE(wait_for([&] { return restore_dialog() != nullptr; }));
    QQuickWindow* dialog = restore_dialog();
    // The summary holds cities, schools, teachers and photos, then whether the folder already has
    // catalog files.
    EXPECT_EQ(dialog->property("text").toString().toStdString(),
              catalog_restore_text(CatalogRestoreSummary{1, 1, 1, 2, false}));
    // The blank line directly after the counts shows that the sentence about existing files is
    // left out.
    EXPECT_TRUE(dialog->property("text").toString().startsWith(
        "На сервере: городов 1, школ 1, учителей 1, фото 2.\n\n"));
    QMetaObject::invokeMethod(dialog, "chosen", Q_ARG(int, 0));
    dialog->close();
    ASSERT_TRUE(wait_log("городов +1, школ +1, учителей +1, фото +2 (скачано превью 0)", 8000));
    EXPECT_TRUE(fs::exists(root / "Москва" / "Школа №5" / "catalog.json"));

    // Now the folder holds catalog files and lacks nothing; "Поверх" sets them aside.
    ctx->hooks.run_command(*ctx, CATALOG_RESTORE);
    ASSERT_TRUE(
        wait_for([&] { return restore_dialog() != nullptr && restore_dialog() != dialog; }));
    dialog = restore_dialog();
    // The counts are what the local folder lacks, not the server's totals: after the first restore
    // they are all 0 although the server's catalog is unchanged.
    EXPECT_TRUE(dialog->property("text").toString().startsWith(
        "На сервере: городов 0, школ 0, учителей 0, фото 0.\nВ папке уже есть каталожные "
        "файлы.\n\n"));
    QMetaObject::invokeMethod(dialog, "chosen", Q_ARG(int, 1));
    dialog->close();
    EXPECT_TRUE(log_has("«Восстановить каталог с сервера»: выбор — «Поверх»."));
    // Setting the manifests aside makes the school, its teacher and both photos count as new
    // again, although the dialog had just shown zeros; the city stays at +0.
    ASSERT_TRUE(wait_log("городов +0, школ +1, учителей +1, фото +2 (скачано превью 0)", 8000));
    // The old manifest and journal are kept as copies beside the new ones, as the dialog promises.
    EXPECT_TRUE(fs::exists(root / "Москва" / "Школа №5" / "catalog.json.bak"));
    EXPECT_TRUE(fs::exists(root / "catalog_journal.json.bak"));
}

}  // namespace
