// The catalog commands over stand-in rows of the operation table: the restore choice with its
// getcat on a worker, the synchronisation and the refill, and what each row is handed.
#include <array>
#include <atomic>
#include <mutex>
#include <thread>

#include <QTest>

#include <fmt/format.h>

#include "api/state_files.h"
#include "orders/desk_fixture.h"
#include "standin/catalog_standin.h"
#include "support/files.h"

namespace fs = std::filesystem;
using namespace kev::desktop;
using kev::standin::Reply;
using nlohmann::json;

namespace {

// What the stand-in catalog rows were handed, for the running test.
struct Calls {
    // Counters are atomic because the tests poll them while an operation body may be raising them
    // on another thread.
    std::atomic<int> restores{0}, syncs{0}, refills{0};
    // Guards the fields below, which are not atomic; the bodies write them and the tests read them
    // under this lock.
    std::mutex mu;
    std::string restore_arg;
    std::optional<fs::path> catalog_dir;
    // Starts at 1 so that the 0 expected for a sync without an order proves that the body really
    // wrote it.
    std::uint64_t sync_album = 1;
    fs::path refill_folder;
    std::optional<std::uint64_t> refill_album;
};
// The operation rows hold plain functions that receive nothing but their context, so they reach
// the running test's record through this pointer. SetUp sets it before any desk starts.
Calls* calls = nullptr;

// Stores what it was handed first, and raises the counter after that. A test that has seen the new
// count can therefore take the lock and read the matching arguments.
void fake_restore(kev::ops::OpContext& ctx) {
    {
        std::lock_guard lock(calls->mu);
        calls->restore_arg = ctx.arg;
        calls->catalog_dir = ctx.catalog_dir;
    }
    ++calls->restores;
    ctx.sender.done_ok("Каталог восстановлен.");
}
// Ends in failure on purpose: the test then sees the leading "sync" of the error replaced in the
// log by the command's title, "Синхронизация каталога с сервером: нет связи".
void fake_sync(kev::ops::OpContext& ctx) {
    {
        std::lock_guard lock(calls->mu);
        calls->sync_album = ctx.order.album_id;
        calls->catalog_dir = ctx.catalog_dir;
    }
    ++calls->syncs;
    ctx.sender.done_err("sync: нет связи");
}
// Finishes with an empty text, for which the log shows the title followed by "выполнено."
void fake_refill(kev::ops::OpContext& ctx) {
    {
        std::lock_guard lock(calls->mu);
        calls->refill_folder = ctx.order.folder;
        // The album is optional in the context; when it is absent refill_album stays empty and the
        // test's comparison with 77 fails instead of the body crashing.
        if (ctx.album)
            calls->refill_album = ctx.album->id;
    }
    ++calls->refills;
    ctx.sender.done_ok("");
}

// Just the three catalog words are present, so these tests can run no other operation. The words
// have to match those the command table dispatches to.
constexpr std::array FAKE_ROWS = {
    kev::ops::OpRow{.word = "catalogrestore", .body = fake_restore, .in_order_folder = false},
    kev::ops::OpRow{.word = "catalogsync", .body = fake_sync, .in_order_folder = false},
    kev::ops::OpRow{.word = "catalogrefill", .body = fake_refill, .in_order_folder = false},
};
// Built over FAKE_ROWS, which has static storage and so is still there whenever the fixture's
// pointer to this registry is used.
constexpr kev::ops::OpRegistry FAKE_OPERATIONS{FAKE_ROWS};

// A getcat reply with 2 cities, 3 schools, 4 teachers and 5 photos.
json server_catalog() {
    using namespace kev::standin;
    // The one photo of teacher 100. Teachers hold 1, 0, 3 and 1 photos and one school has no
    // teachers, so the totals 2, 3, 4 and 5 all differ and a swapped counter would show in the
    // dialog text.
    const json photo = cat_photo(1, "m1", 1, 1);
    return {
        {"cities",
         json::array(
             {cat_city(
                  1, "Москва",
                  json::array({cat_org(10, "Школа №5",
                                       json::array({cat_teacher(100, "А", json::array({photo})),
                                                    cat_teacher(101, "Б", json::array())})),
                               cat_org(11, "Лицей", json::array())})),
              cat_city(
                  2, "Тверь",
                  json::array({cat_org(
                      12, "Гимназия",
                      json::array(
                          {cat_teacher(
                               102, "В",
                               json::array({cat_photo(2, "m2", 1, 1), cat_photo(3, "m3", 1, 1),
                                            cat_photo(4, "m4", 1, 1)})),
                           cat_teacher(103, "Г", json::array({cat_photo(5, "m5", 1, 1)}))}))}))})}};
}

// Runs the real desk and dispatch while replacing the operations and the getcat reply. SetUp
// prepares everything but does not start the desk: each test calls start_desk itself, which leaves
// room to adjust options first.
class CatalogDispatch : public kev::desktop::testing::DeskFixture {
  protected:
    void SetUp() override {
        DeskFixture::SetUp();
        calls = calls_.get();
        operations = &FAKE_OPERATIONS;
        service.site.route("GET", "/api/getcat", Reply::json(server_catalog().dump()));
        kev::api::settings_set(base, "cat_sotr_path", (base / "cat").string());
        // A journal already in the catalog folder is what makes the restore dialog add "В папке
        // уже есть каталожные файлы."
        kev::testing::put(base / "cat" / "catalog_journal.json", "{}");
    }
    void TearDown() override {
        // The base teardown comes first, so a body still running until then finds the record in
        // place; the pointer is cleared after it.
        DeskFixture::TearDown();
        calls = nullptr;
    }
    void click(int index) { ctx->hooks.run_command(*ctx, index); }
    // Returns the newest window only if it is visible and carries this frame title, otherwise
    // null. The frame title differs from the dialog's own "title" property, which the tests read
    // separately.
    QQuickWindow* shown(const char* frame_title) const {
        QQuickWindow* w = last_window();
        return w != nullptr && w->isVisible() && w->title() == frame_title ? w : nullptr;
    }
    std::unique_ptr<Calls> calls_ = std::make_unique<Calls>();
};

}  // namespace

// Proves that getcat waits for the client on a worker and not in the window's thread: the click
// returns and logs its line while another thread holds the client, and the dialog appears once the
// client is free. Then both choices are followed to the operation, each with its own argument.
TEST_F(CatalogDispatch, RestoreAsksAfterGetcatWithoutBlockingTheWindow) {
    start_desk();
    // A long operation holds the client: the click must return at once all the same.
    std::atomic<bool> release{false};
    std::thread holder([&] {
        std::lock_guard lock(ctx->client->mutex);
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    // Gives the holder time to take the mutex; if the click came first, getcat could go through
    // and the dialog would appear early.
    QTest::qWait(20);
    click(row_of("catalog_restore"));
    EXPECT_EQ(log_lines().back(), "▶ Восстановить каталог с сервера");
    // Keeps the event loop turning, so a dialog that did not wait for the client would have its
    // chance to show and fail the next check.
    QTest::qWait(100);
    EXPECT_EQ(shown("Восстановление каталога с сервера"), nullptr);
    // The checks up to here are EXPECTs, which do not leave the test, so the holder is always
    // released and joined; destroying a joinable std::thread would end the whole program.
    release = true;
    holder.join();
    ASSERT_TRUE(wait_for([&] { return shown("Восстановление каталога с сервера") != nullptr; }));
    QQuickWindow* dialog = last_window();
    EXPECT_EQ(dialog->property("title").toString(), "Восстановить каталог с сервера");
    EXPECT_EQ(
        dialog->property("text").toString().toStdString(),
        "На сервере: городов 2, школ 3, учителей 4, фото 5.\nВ папке уже есть каталожные "
        "файлы.\n\n"
        "«Слить» — дополнить локальный каталог недостающими школами и файлами.\n«Поверх» — "
        "отложить локальные манифесты и журнал в копии .bak и восстановить каталог заново; фото "
        "остаются на месте.");
    // Choice 0 is "Слить", 1 is "Поверх" and -1 is a cancel. Emitting the signal and then closing
    // follows the order the real dialog keeps.
    QMetaObject::invokeMethod(dialog, "chosen", Q_ARG(int, 0));
    dialog->close();
    EXPECT_TRUE(log_has("«Восстановить каталог с сервера»: выбор — «Слить»."));
    ASSERT_TRUE(wait_log("Каталог восстановлен."));
    EXPECT_EQ(calls_->restores, 1);
    {
        std::lock_guard lock(calls_->mu);
        // Merging is the restore's default, so it is handed no argument.
        EXPECT_EQ(calls_->restore_arg, "");
        EXPECT_EQ(calls_->catalog_dir, base / "cat");
    }
    EXPECT_FALSE(main().dialog_open());

    // "Поверх" hands the restore its argument "over".
    click(row_of("catalog_restore"));
    ASSERT_TRUE(wait_for([&] {
        QQuickWindow* w = shown("Восстановление каталога с сервера");
        // Also rules out the first dialog, so that the second choice is not sent to the window
        // already answered.
        return w != nullptr && w != dialog;
    }));
    dialog = last_window();
    QMetaObject::invokeMethod(dialog, "chosen", Q_ARG(int, 1));
    dialog->close();
    // Waits on the counter because the log already holds the same completion line from the first
    // restore.
    ASSERT_TRUE(wait_for([&] { return calls_->restores == 2; }));
    std::lock_guard lock(calls_->mu);
    EXPECT_EQ(calls_->restore_arg, "over");
}

// Three ways to end before the operation starts: the user cancels, the reply has no cities field,
// the server answers 500. Each leaves its own log line, and the restore body runs in none of them.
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
    ASSERT_TRUE(wait_log("ОШИБКА: Восстановление каталога с сервера: нет поля cities"));
    // The text from the reply's "error" field is carried into the log next to the status code.
    service.site.route("GET", "/api/getcat", Reply::json(R"({"error":"упал"})", 500));
    click(row_of("catalog_restore"));
    ASSERT_TRUE(wait_log("ОШИБКА: Восстановление каталога с сервера: сервер ответил 500: упал"));
    EXPECT_EQ(calls_->restores, 0);
}

// The two commands differ in what they need: the sync works on the whole catalog and gets album id
// 0 when no order is active, while the refill stops with a hint until an order has been chosen.
TEST_F(CatalogDispatch, SyncRunsWithoutAnOrderAndRefillNeedsOne) {
    start_desk();
    click(row_of("catalog_refill"));
    EXPECT_EQ(log_lines().back(), "Сначала выберите активный заказ (кнопка «Активный заказ»).");

    click(row_of("catalog_sync"));
    QQuickWindow* dialog = last_window();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->property("title").toString(), "Синхронизация каталога с сервером");
    QMetaObject::invokeMethod(dialog, "answered", Q_ARG(bool, true));
    ASSERT_TRUE(wait_log("ОШИБКА: Синхронизация каталога с сервером: нет связи"));
    {
        // Album id 0: no active order.
        std::lock_guard lock(calls_->mu);
        // The record began at 1, so this 0 came from the operation's context.
        EXPECT_EQ(calls_->sync_album, 0u);
        EXPECT_EQ(calls_->catalog_dir, base / "cat");
    }

    const fs::path order = make_order(77, "4А");
    ctx->hooks.activate_order(*ctx, order);
    // Activation does not finish within the call; clicking before the slot is filled would meet
    // the "choose an order" hint again.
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
    // The refill receives both the order's folder and its album id, although its row does not ask
    // to run inside the order folder.
    EXPECT_EQ(calls_->refill_folder, order);
    EXPECT_EQ(calls_->refill_album, 77u);
}

// The choice reads getcat as it arrives, under a limit of its own: a reply too large, cut
// short or not JSON each ends with its own text, and nothing is restored.
TEST_F(CatalogDispatch, RestoreSaysWhyTheServersCatalogDidNotArrive) {
    // Must be set before start_desk, which is where the desk takes its options.
    adjust_desk = [](DeskOptions& options) { options.getcat_max_bytes = 2048; };
    start_desk();
    const std::string body = server_catalog().dump();
    // The ordinary reply has to fit the limit, or the last part of the test could not reach the
    // dialog.
    ASSERT_LT(body.size(), 2048u);
    const std::string large =
        json{{"cities",
              json::array({kev::standin::cat_city(1, std::string(3000, 'x'), json::array())})}}
            .dump();
    Reply cut = Reply::json(body);
    cut.fault = kev::standin::Fault::CloseMidBody;
    const struct {
        Reply reply;
        std::string error;
    } cases[] = {
        {Reply::json(large), fmt::format("Восстановление каталога с сервера: каталог на сервере "
                                         "слишком большой: {} байт (предел 2048 байт)",
                                         large.size())},
        {cut,
         fmt::format(
             "Восстановление каталога с сервера: ответ сервера оборвался (получено {} из {} байт)",
             body.size(), body.size() * 2 + 16)},
        {Reply::json(R"({"cities":[}]})"),
         "Восстановление каталога с сервера: сервер вернул не JSON"},
    };
    // The three error texts differ, so a line left by an earlier case cannot satisfy the wait of a
    // later one.
    for (const auto& c : cases) {
        service.site.route("GET", "/api/getcat", c.reply);
        click(row_of("catalog_restore"));
        EXPECT_TRUE(wait_log("ОШИБКА: " + c.error)) << c.error;
    }
    EXPECT_EQ(shown("Восстановление каталога с сервера"), nullptr);
    EXPECT_EQ(calls_->restores, 0);

    // Under the limit the same reply reaches the choice.
    service.site.route("GET", "/api/getcat", Reply::json(body));
    click(row_of("catalog_restore"));
    EXPECT_TRUE(wait_for([&] { return shown("Восстановление каталога с сервера") != nullptr; }));
}
