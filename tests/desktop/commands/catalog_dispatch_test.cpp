// The catalog commands over stand-in catalog operations: the restore choice with its
// getcat on a worker, the synchronisation and the refill.
#include <atomic>
#include <thread>

#include <QTest>

#include <fmt/format.h>

#include "api/state_files.h"
#include "orders/desk_fixture.h"

namespace fs = std::filesystem;
using namespace kev::desktop;
using kev::ops::catalog::CatalogSummary;
using kev::standin::Reply;

namespace {

struct Calls {
    std::atomic<int> restores{0}, syncs{0}, refills{0};
    std::atomic<bool> merge{false};
    std::optional<std::uint64_t> sync_album;
    fs::path refill_folder;
    std::mutex mu;
};

class CatalogDispatch : public kev::desktop::testing::DeskFixture {
  protected:
    void SetUp() override {
        DeskFixture::SetUp();
        catalog_ops.restore_summary =
            [](const fs::path&,
               const nlohmann::json& reply) -> kev::Result<CatalogSummary, std::string> {
            if (!reply.contains("cities"))
                return kev::fail(std::string("getcat: не каталог"));
            return CatalogSummary{2, 14, 311, 1288, true};
        };
        auto calls = calls_;
        catalog_ops.restore =
            [calls](kev::api::ApiClient&, const fs::path&, bool merge,
                    const kev::ops::OpSender&) -> kev::Result<std::string, std::string> {
            calls->merge = merge;
            ++calls->restores;
            return std::string("Каталог восстановлен.");
        };
        catalog_ops.sync =
            [calls](kev::api::ApiClient&, const fs::path&, std::optional<std::uint64_t> id,
                    const kev::ops::OpSender&) -> kev::Result<std::string, std::string> {
            std::lock_guard lock(calls->mu);
            calls->sync_album = id;
            ++calls->syncs;
            return kev::fail(std::string("sync: нет связи"));
        };
        catalog_ops.refill =
            [calls](kev::api::ApiClient&, const fs::path&, const kev::api::Album&,
                    const fs::path& folder,
                    const kev::ops::OpSender&) -> kev::Result<std::string, std::string> {
            std::lock_guard lock(calls->mu);
            calls->refill_folder = folder;
            ++calls->refills;
            return std::string();
        };
        service.site.route("GET", "/api/getcat", Reply::json(R"({"cities":[]})"));
        kev::api::settings_set(base, "cat_sotr_path", (base / "cat").string());
    }
    void click(int index) { ctx->hooks.run_command(*ctx, index); }
    QQuickWindow* shown(const char* frame_title) const {
        QQuickWindow* w = last_window();
        return w != nullptr && w->isVisible() && w->title() == frame_title ? w : nullptr;
    }
    std::shared_ptr<Calls> calls_ = std::make_shared<Calls>();
};

}  // namespace

TEST_F(CatalogDispatch, RestoreAsksAfterGetcatWithoutBlockingTheWindow) {
    start_desk();
    // A long operation holds the client: the click must return at once all the same.
    std::atomic<bool> release{false};
    std::thread holder([&] {
        std::lock_guard lock(ctx->client->mutex);
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    QTest::qWait(20);
    click(row_of("catalog_restore"));
    EXPECT_EQ(log_lines().back(), "▶ Восстановить каталог с сервера");
    QTest::qWait(100);
    EXPECT_EQ(shown("Восстановление каталога с сервера"), nullptr);
    release = true;
    holder.join();
    ASSERT_TRUE(wait_for([&] { return shown("Восстановление каталога с сервера") != nullptr; }));
    QQuickWindow* dialog = last_window();
    EXPECT_EQ(dialog->property("title").toString(), "Восстановить каталог с сервера");
    EXPECT_EQ(
        dialog->property("text").toString().toStdString(),
        "На сервере: городов 2, школ 14, учителей 311, фото 1288.\nВ папке уже есть каталожные "
        "файлы.\n\n"
        "«Слить» — дополнить локальный каталог недостающими школами и файлами.\n«Поверх» — "
        "отложить локальные манифесты и журнал в копии .bak и восстановить каталог заново; фото "
        "остаются на месте.");
    QMetaObject::invokeMethod(dialog, "chosen", Q_ARG(int, 0));
    dialog->close();
    EXPECT_TRUE(log_has("«Восстановить каталог с сервера»: выбор — «Слить»."));
    ASSERT_TRUE(wait_log("Каталог восстановлен."));
    EXPECT_EQ(calls_->restores, 1);
    EXPECT_TRUE(calls_->merge);
    EXPECT_FALSE(main().dialog_open());
}

TEST_F(CatalogDispatch, RestoreCancelAndGetcatFailure) {
    start_desk();
    click(row_of("catalog_restore"));
    ASSERT_TRUE(wait_for([&] { return shown("Восстановление каталога с сервера") != nullptr; }));
    QQuickWindow* dialog = last_window();
    QMetaObject::invokeMethod(dialog, "chosen", Q_ARG(int, -1));
    dialog->close();
    EXPECT_EQ(log_lines().back(), "⛏ «Восстановить каталог с сервера»: отменено пользователем.");

    service.site.route("GET", "/api/getcat", Reply::json(R"({"ok":1})"));
    click(row_of("catalog_restore"));
    ASSERT_TRUE(wait_log("ОШИБКА: getcat: не каталог"));
    service.site.route("GET", "/api/getcat", Reply::json(R"({"error":"упал"})", 500));
    click(row_of("catalog_restore"));
    ASSERT_TRUE(wait_log("ОШИБКА: сервер ответил 500: упал"));
    EXPECT_EQ(calls_->restores, 0);
}

TEST_F(CatalogDispatch, SyncRunsWithoutAnOrderAndRefillNeedsOne) {
    start_desk();
    click(row_of("catalog_refill"));
    EXPECT_EQ(log_lines().back(), "Сначала выберите активный заказ (кнопка «Активный заказ»).");

    click(row_of("catalog_sync"));
    QQuickWindow* dialog = last_window();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->property("title").toString(), "Синхронизация каталога с сервером");
    QMetaObject::invokeMethod(dialog, "answered", Q_ARG(bool, true));
    ASSERT_TRUE(wait_log("ОШИБКА: sync: нет связи"));
    {
        std::lock_guard lock(calls_->mu);
        EXPECT_FALSE(calls_->sync_album.has_value());
    }

    const fs::path order = make_order(77, "4А");
    ctx->hooks.activate_order(*ctx, order);
    ASSERT_TRUE(wait_for([&] { return ctx->order_slot->get().has_value(); }));
    click(row_of("catalog_refill"));
    dialog = last_window();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->property("text").toString(),
              "Из заказа №77 в каталог учителей добавятся снятые портреты учителей из папки "
              "sotr_photos.");
    QMetaObject::invokeMethod(dialog, "answered", Q_ARG(bool, true));
    ASSERT_TRUE(wait_log("Пополнение каталога из заказа: выполнено."));
    std::lock_guard lock(calls_->mu);
    EXPECT_EQ(calls_->refill_folder, order / "album");
}
