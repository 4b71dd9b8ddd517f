// The desktop's "Синхронизировать каталог" over the real catalog operations, as the program
// wires them: the confirmation, the pull and the push to its Done.
#include <QTest>

#include "api/state_files.h"
#include "ops/catalog/catalog_tree.h"
#include "orders/desk_fixture.h"
#include "platform/operation_lock.h"
#include "standin/catalog_push_standin.h"
#include "standin/catalog_standin.h"

namespace fs = std::filesystem;
using namespace kev::desktop;
using nlohmann::json;

namespace {

class CatalogSyncRun : public kev::desktop::testing::DeskFixture {
  protected:
    void SetUp() override {
        DeskFixture::SetUp();
        operations = &kev::ops::operations();
        catalog = std::make_unique<kev::standin::CatalogStandin>(service.site);
        push = std::make_unique<kev::standin::CatalogPushStandin>(service.site);
        catalog->set_cities(json::array({kev::standin::cat_city(12, "Москва", json::array())}));
        root = base / "cat";
        kev::api::settings_set(base, "cat_sotr_path", root.string());
        // Folder names are the only input: there is no manifest yet, so the school and teacher
        // have no server ids until the sync writes them.
        fs::create_directories(root / "Москва" / "Лицей" / "Петров Пётр");
    }
    std::unique_ptr<kev::standin::CatalogStandin> catalog;
    std::unique_ptr<kev::standin::CatalogPushStandin> push;
    fs::path root;
};

TEST_F(CatalogSyncRun, ConfirmedSyncRunsToItsDone) {
    start_desk();
    const int row = row_of("catalog_sync");
    EXPECT_FALSE(ctx->command_model->row(row)->disabled);
    ctx->hooks.run_command(*ctx, row);
    QQuickWindow* dialog = last_window();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->property("title").toString(), "Синхронизация каталога с сервером");
    QMetaObject::invokeMethod(dialog, "answered", Q_ARG(bool, true));
    // The pull adds nothing because "Москва" already exists locally. The push creates the school
    // and the teacher, and sends no photos because the teacher's folder is empty.
    ASSERT_TRUE(
        wait_log("вытянуто: городов +0, школ +0, учителей +0, фото +0 (скачано превью 0); "
                 "отправлено: создано: городов 0, школ 1, учителей 1; фото отправлено 0 "
                 "(новых 0)",
                 8000));
    ASSERT_EQ(push->tree_bodies().size(), 1u);
    // The city goes out with the server's id 12, matched to the local folder by title, so no
    // second "Москва" is created.
    EXPECT_EQ(push->tree_bodies()[0][0]["city"], json({{"id", 12}, {"title", "Москва"}}));
    const auto m = kev::ops::catalog::read_manifest(root / "Москва" / "Лицей");
    ASSERT_TRUE(m);
    // The ids given by the server must end up in the manifest on disk; they are what ties the
    // local folders to the server's records.
    EXPECT_NE(m->org_id, 0u);
    ASSERT_EQ(m->teachers.size(), 1u);
    EXPECT_TRUE(m->teachers[0].sotr_id);
    EXPECT_FALSE(main().busy());
}

TEST_F(CatalogSyncRun, ASyncWhileAnotherProgramWorksOnTheCatalogIsRefused) {
    // The command line is synchronising the same catalog folder.
    const auto other =
        kev::platform::OperationLock::try_take(root / "catalog.lock", "Синхронизировать каталог");
    // The lock is taken before the desk starts and held by this variable to the end of the test,
    // so the sync meets it for its whole run.
    ASSERT_TRUE(other.held());
    start_desk();
    ctx->hooks.run_command(*ctx, row_of("catalog_sync"));
    QQuickWindow* dialog = last_window();
    ASSERT_NE(dialog, nullptr);
    QMetaObject::invokeMethod(dialog, "answered", Q_ARG(bool, true));
    ASSERT_TRUE(
        wait_log("ОШИБКА: каталог учителей занят: уже идёт операция «Синхронизировать "
                 "каталог» — дождитесь её окончания и запустите снова",
                 8000));
    // The refusal comes before any traffic: nothing is pulled and nothing is pushed.
    EXPECT_TRUE(service.site.requests_to("/api/getcat").empty());
    EXPECT_TRUE(push->tree_bodies().empty());
    // A refused operation must also release the window, or no further command could be started.
    EXPECT_FALSE(main().busy());
}

}  // namespace
