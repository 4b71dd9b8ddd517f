// Clicks on command rows through the real shell: the row checks, the queue, confirmations,
// the photo-source choice and the catalog folder question.
#include <QCoreApplication>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <fmt/format.h>

#include <fstream>

#include "api/state_files.h"
#include "desktop/commands/command_dispatch.h"
#include "desktop/commands/command_table.h"
#include "ops/registry/operations.h"
#include "orders/desk_fixture.h"
#include "shown_windows.h"
#include "standin/job_hub.h"
#include "support/files.h"
#include "support/images.h"

namespace fs = std::filesystem;
using namespace kev::desktop;
using namespace kev::desktop::shell;
using kev::desktop::testing::ShownWindows;
using kev::standin::Reply;

namespace {

// The list opens with a section title and its note, which are no commands.
constexpr int HEADER = 0, NOTE = 1;

// Each test calls start_desk first, because the helpers reach the shell through ctx. Clicks go in
// through the run_command hook, and the outcome is read back from the log, the command queue and
// the newest window. Tests of commands that work on an order also call activate, since without an
// active order such a click ends at a log line.
class Dispatch : public kev::desktop::testing::DeskFixture {
  protected:
    void click(int index) { ctx->hooks.run_command(*ctx, index); }
    // Activation delivers its result into order_slot later, so the helper waits for it. A failed
    // ASSERT returns from this helper only, which is why callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop the test as well.
    void activate() {
        ctx->hooks.activate_order(*ctx, make_order(77, "4А"));
        ASSERT_TRUE(wait_for([&] { return ctx->order_slot->get().has_value(); }));
    }
    // Works on a copy of the row and writes it back whole, so the id and label keep their values
    // and just the two availability fields change. The index must belong to an existing row, as
    // the result of row() is dereferenced unchecked.
    void set_row(int index, bool disabled, const std::string& reason) {
        CommandRow row = *ctx->command_model->row(index);
        row.disabled = disabled;
        row.reason = reason;
        ctx->command_model->set_row(index, row);
    }
    std::string label(int index) const { return ctx->command_model->row(index)->label; }
    // The newest confirm dialog still shown.
    QQuickWindow* confirm() const {
        // Only the last window is looked at. A dialog is told from other windows by its ok_text
        // property, which is invalid on a window that does not declare it. If the last window is
        // hidden or of another kind the result is null, even when an older confirmation is still
        // open.
        QQuickWindow* w = last_window();
        return w != nullptr && w->isVisible() && w->property("ok_text").isValid() ? w : nullptr;
    }
    // Invokes the dialog's "answered" by name, as its buttons would. Dialog and test share a
    // thread, so the call is direct and the log can be checked on the next line.
    static void answer(QQuickWindow* dialog, bool ok) {
        QMetaObject::invokeMethod(dialog, "answered", Q_ARG(bool, ok));
    }
};

}  // namespace

TEST_F(Dispatch, RowsThatAreNoCommandsDoNothing) {
    start_desk();
    // The whole log is kept, not just its length, so a replaced line would show up as well as an
    // added one.
    const auto before = log_lines();
    // Besides the two heading rows, this covers an index below zero, the first one past the end
    // (size()) and one far beyond it.
    for (int index : {HEADER, NOTE, -1, ctx->command_model->size(), 1000})
        click(index);
    EXPECT_EQ(log_lines(), before);
}

TEST_F(Dispatch, DisabledRowsLogTheirReasonAlsoWhileBusy) {
    start_desk();
    struct Case {
        const char* reason;
        const char* text;
    };
    const Case cases[] = {
        {"server", "сервер сейчас недоступен — ведём технические работы, попробуйте позже."},
        {"тариф", "доступно на другом тарифе."},
        {"debug", "эта команда ещё не отлажена, будет включена позже."},
    };
    // Busy is set before the clicks to pin the order of the checks: a disabled row must answer
    // with its reason before the queue is considered. Were the queue asked first, the log would
    // say that the command was accepted into it.
    main().set_busy(true);
    for (const auto& c : cases) {
        // The same row takes each reason in turn, so the text can only depend on the reason.
        // "тариф", for example, must give "доступно на другом тарифе." after the row's own label.
        set_row(row_of("upload"), true, c.reason);
        click(row_of("upload"));
        EXPECT_EQ(log_lines().back(), fmt::format("«{}» — {}", label(row_of("upload")), c.text));
    }
    // Three clicks while busy have left no entry behind, so a refused command cannot start later
    // when the running operation ends.
    EXPECT_TRUE(ctx->command_queue.empty());
    // Commands whose area is not built yet answer as unfinished, even with an enabled row.
    click(row_of("catalog_sync"));
    EXPECT_EQ(log_lines().back(),
              fmt::format("«{}» — эта команда ещё не отлажена, будет включена позже.",
                          label(row_of("catalog_sync"))));
    click(row_of("catalog_refill"));
    EXPECT_EQ(log_lines().back(),
              fmt::format("«{}» — эта команда ещё не отлажена, будет включена позже.",
                          label(row_of("catalog_refill"))));
    EXPECT_TRUE(ctx->command_queue.empty());
}

TEST_F(Dispatch, BusyQueuesOnceThenSaysAlreadyQueued) {
    start_desk();
    main().set_busy(true);
    // No order is active here, yet the click is queued. While the desk is busy the queue answers
    // before the check for an active order does.
    click(row_of("upload"));
    EXPECT_EQ(log_lines().back(),
              "«Загрузить фото на сервер» — принята в очередь: начнётся сразу, как "
              "только закончится текущая операция.");
    click(row_of("upload"));
    EXPECT_EQ(log_lines().back(), "«Загрузить фото на сервер» — уже в очереди.");
    click(row_of("copysort"));
    // The second click on upload added nothing, so three clicks leave two entries, in the order
    // they were first clicked.
    EXPECT_EQ(ctx->command_queue, (std::deque<int>{row_of("upload"), row_of("copysort")}));
    // A queued command asks nothing yet.
    EXPECT_EQ(confirm(), nullptr);
}

TEST_F(Dispatch, OrderCommandsNeedAnActiveOrder) {
    start_desk();
    for (int index :
         {row_of("prepare"), row_of("upload"), row_of("copy_children"), row_of("copysort")}) {
        click(index);
        EXPECT_EQ(log_lines().back(), "Сначала выберите активный заказ (кнопка «Активный заказ»).");
    }
    EXPECT_EQ(confirm(), nullptr);
}

TEST_F(Dispatch, ConfirmThenRunAndCancel) {
    start_desk();
    ASSERT_NO_FATAL_FAILURE(activate());
    struct Case {
        int index;
        const char* title;
        const char* text;
    };
    // Each title serves twice: as the dialog's title and inside the line that reports a
    // cancellation. It is longer than the row's label, which the start line uses instead.
    const Case cases[] = {
        {row_of("upload"), "Загрузка фото на сервер", "Фотографии будут загружены на сервер"},
        {row_of("copy_children"), "Копирование выбранных — фото детей",
         "Выбранные фото детей скопируются в папку альбома поверх существующих файлов."},
        {row_of("copy_teachers"), "Копирование выбранных — фото учителей",
         "Выбранные фото учителей скопируются в папку альбома поверх существующих файлов."},
        {row_of("copysort"), "Копирование обработанных — фото альбома",
         "Обработанные фотографии альбома будут заново скопированы в папки выкладки; существующие "
         "файлы "
         "заменятся."},
    };
    for (const auto& c : cases) {
        click(c.index);
        // The start line is written at the click, before the question is answered, so a cancelled
        // command leaves both this line and the cancellation.
        EXPECT_EQ(log_lines().back(), "▶ " + label(c.index));
        QQuickWindow* dialog = confirm();
        ASSERT_NE(dialog, nullptr) << c.title;
        EXPECT_EQ(dialog->property("title").toString().toStdString(), c.title);
        EXPECT_EQ(dialog->property("text").toString().toStdString(), c.text);
        EXPECT_EQ(dialog->property("ok_text").toString(), "Выполнить");
        EXPECT_EQ(dialog->property("cancel_text").toString(), "Отмена");
        answer(dialog, false);
        EXPECT_EQ(log_lines().back(), fmt::format("⛏ «{}»: отменено пользователем.", c.title));
        // Refusing must leave the desk free, otherwise the next case in the loop would be queued
        // instead of opening its dialog.
        EXPECT_FALSE(main().busy());
    }

    // Accepting starts the operation once, even when "Выполнить" comes twice.
    service.site.route("GET", "/api/77/getalbumphotos", Reply::json(R"({"error":"нет"})", 500));
    // The route above answers with status 500, so the upload ends quickly in an error line, which
    // is what gets counted below.
    click(row_of("upload"));
    QQuickWindow* dialog = confirm();
    ASSERT_NE(dialog, nullptr);
    answer(dialog, true);
    answer(dialog, true);
    // Busy is already set when the answer returns. The wait below depends on that, as it would
    // otherwise succeed before the operation had begun.
    EXPECT_TRUE(main().busy());
    ASSERT_TRUE(wait_for([&] { return !main().busy(); }, 8000));
    // Each run of the failing upload ends in one line that starts with "ОШИБКА: ". The count
    // covers the test's whole log, where the cancelled cases before added none, so a second start
    // would make it 2.
    int results = 0;
    for (const auto& line : log_lines())
        results += line.rfind("ОШИБКА: ", 0) == 0 ? 1 : 0;
    EXPECT_EQ(results, 1);
}

TEST_F(Dispatch, AnAcceptanceWhileBusyWaitsForTheRunningOperation) {
    start_desk();
    ASSERT_NO_FATAL_FAILURE(activate());
    click(row_of("copysort"));
    QQuickWindow* first = confirm();
    ASSERT_NE(first, nullptr);
    // Nothing is running yet, so a second command may open its own dialog while the first is still
    // unanswered. The first one stays open for the rest of the test.
    click(row_of("copy_children"));
    QQuickWindow* second = confirm();
    ASSERT_NE(second, nullptr);
    ASSERT_NE(first, second);

    // Something else is running when the second dialog is accepted.
    QObject* app = QCoreApplication::instance();
    // The queue's poll timer has no name to look it up by, so it is found by difference: the
    // application's direct child timers before the acceptance against those after it.
    const auto timers_before = app->findChildren<QTimer*>(Qt::FindDirectChildrenOnly);
    // Busy has to be set after both dialogs are open, because a click while busy would be queued
    // without a question.
    main().set_busy(true);
    answer(second, true);
    EXPECT_EQ(log_lines().back(),
              "«Копирование выбранных — фото детей» — принята в очередь: начнётся сразу, "
              "как только закончится текущая операция.");
    // An accepted start waits in deferred, apart from command_queue, which holds the rows that
    // were clicked while busy.
    ASSERT_EQ(desk->deferred.size(), 1u);
    // The queue's poll comes round a few times meanwhile and leaves the start waiting.
    QTimer* poll = nullptr;
    // Only a timer missing from the earlier snapshot can be the poll, so any timer the application
    // already owned is passed over.
    for (QTimer* t : app->findChildren<QTimer*>(Qt::FindDirectChildrenOnly)) {
        if (!timers_before.contains(t))
            poll = t;
    }
    ASSERT_NE(poll, nullptr);
    QSignalSpy ticks(poll, &QTimer::timeout);
    // Three ticks with busy still set show that the poll really ran and held the start back.
    // Without them the checks below could pass simply because no poll had happened yet.
    ASSERT_TRUE(wait_for([&] { return ticks.count() >= 3; }, 4000));
    EXPECT_EQ(desk->deferred.size(), 1u);
    EXPECT_TRUE(service.site.requests_to("/api/77/copyfiles").empty());
    // Nothing but the busy flag changes here, so the copyfiles request that follows can only come
    // from the waiting start.
    main().set_busy(false);
    ASSERT_TRUE(
        wait_for([&] { return !service.site.requests_to("/api/77/copyfiles").empty(); }, 4000));
}

TEST_F(Dispatch, PhotoSourceChoiceNamesTheSource) {
    start_desk();
    ASSERT_NO_FATAL_FAILURE(activate());
    // Created before the click so that it sees both windows from the moment they are shown.
    ShownWindows shown(main().window());
    const auto before = log_lines().size();
    click(row_of("prepare"));
    EXPECT_EQ(log_lines().size(), before);  // no start line before the choice
    QQuickWindow* source = last_window();
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->title(), "Источник подготовки");
    EXPECT_TRUE(main().dialog_open());
    // What the "Из JPG" button does: the answer, then the window's close request.
    QMetaObject::invokeMethod(source, "source_chosen", Q_ARG(int, 1));
    source->close();
    // The start line comes only now because its text depends on the answer: choice 1 adds "из
    // JPG", which the dialog's title and the cancellation line repeat.
    EXPECT_EQ(log_lines().back(), "▶ Подготовка фото к загрузке — из JPG");
    QQuickWindow* dialog = confirm();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->property("title").toString(), "Подготовка фото к загрузке — из JPG");
    EXPECT_EQ(dialog->property("text").toString(),
              "Готовые webp в папке выкладки будут перезаписаны новыми.");
    EXPECT_EQ(shown.shown(),
              (std::vector<std::string>{"Источник подготовки", "Подтверждение операции"}));
    EXPECT_EQ(shown.unowned(), std::vector<std::string>{});  // each one owned before it showed
    answer(dialog, false);
    EXPECT_EQ(log_lines().back(),
              "⛏ «Подготовка фото к загрузке — из JPG»: отменено пользователем.");

    // Cancelling the source dialog reports nothing.
    click(row_of("prepare"));
    QQuickWindow* again = last_window();
    ASSERT_NE(again, nullptr);
    // Counted after the click and before the close, so the comparison covers the closing alone.
    const auto lines = log_lines().size();
    again->close();
    EXPECT_EQ(log_lines().size(), lines);
    EXPECT_FALSE(main().dialog_open());
}

TEST_F(Dispatch, CatalogFolderQuestions) {
    start_desk();
    // No picker answer has been prepared, and the fixture then acts as if the user pressed Esc.
    click(row_of("choose_cat"));
    EXPECT_EQ(picker_titles.back(), "Где каталог учителей? Выберите папку архива");
    EXPECT_EQ(log_lines().back(), "Выбор каталога учителей отменён (Esc).");
    EXPECT_FALSE(kev::api::settings_get(base, "cat_sotr_path").has_value());

    ASSERT_NO_FATAL_FAILURE(activate());
    // The copy command must refuse without opening the folder picker itself, so the number of
    // questions asked so far is remembered.
    const auto asked = picker_titles.size();
    // An order is active by now, so the refusal can only be about the catalog folder.
    click(row_of("copysort_sotr"));
    EXPECT_EQ(log_lines().back(),
              "Сначала укажите каталог учителей (команда «Где каталог учителей»).");
    EXPECT_EQ(picker_titles.size(), asked);
    EXPECT_EQ(confirm(), nullptr);

    const fs::path catalog = base / "каталог учителей";
    // One answer serves one question. The next click takes it, and the click after that finds none
    // left and counts as Esc.
    picker_answers.push_back(catalog);
    click(row_of("choose_cat"));
    EXPECT_EQ(log_lines().back(), fmt::format("Каталог учителей сохранён: {}", catalog.string()));
    EXPECT_EQ(kev::api::settings_get(base, "cat_sotr_path").value_or(""), catalog.string());
    // Asked again even with a saved folder; Esc keeps the saved one.
    click(row_of("choose_cat"));
    EXPECT_EQ(kev::api::settings_get(base, "cat_sotr_path").value_or(""), catalog.string());

    // The same command that was refused above now gets as far as its confirmation, because the
    // folder is saved.
    click(row_of("copysort_sotr"));
    QQuickWindow* dialog = confirm();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->property("title").toString(), "Копирование обработанных — портреты учителей");
    answer(dialog, false);
}

TEST_F(Dispatch, AvailabilityFollowsTheActivatedTariff) {
    start_desk();
    // The third argument gives the order its own tariff. Under this one the teachers' photos are
    // closed, and the row must show that once activation has finished.
    ctx->hooks.activate_order(
        *ctx,
        make_order(90, "9А", R"({"title":"Мини","retouch_access":1,"uch_cat":0,"uch_make":2})"));
    ASSERT_TRUE(wait_for([&] { return ctx->order_slot->get().has_value(); }));
    const CommandRow* teachers = ctx->command_model->row(row_of("copy_teachers"));
    EXPECT_TRUE(teachers->disabled);
    EXPECT_EQ(teachers->reason, "тариф");
    EXPECT_EQ(teachers->status, "доступно на другом тарифе");
    click(row_of("copy_teachers"));
    EXPECT_EQ(log_lines().back(), "«Фото учителей» — доступно на другом тарифе.");

    // Passing true marks the server as unavailable. Upload is then disabled with "server",
    // copy_teachers keeps "тариф" because the tariff's reason wins over the server's, and prepare
    // stays enabled.
    ctx->hooks.apply_command_availability(*ctx, true);
    EXPECT_EQ(ctx->command_model->row(row_of("upload"))->reason, "server");
    EXPECT_EQ(ctx->command_model->row(row_of("copy_teachers"))->reason, "тариф");
    EXPECT_FALSE(ctx->command_model->row(row_of("prepare"))->disabled);
}

TEST_F(Dispatch, UnbuiltCommandsStartAsUnfinished) {
    start_desk();
    for (const char* id : {"catalog_restore", "catalog_sync", "catalog_refill"}) {
        const CommandRow* row = ctx->command_model->row(row_of(id));
        EXPECT_TRUE(row->disabled) << row->id;
        EXPECT_EQ(row->reason, "debug") << row->id;
    }
    // No order has been activated, yet these rows are enabled: a missing order is reported at the
    // click and does not disable the row.
    for (const char* id :
         {"choose_cat", "prepare", "upload", "copy_children", "copy_teachers", "copysort",
          "copysort_sotr", "build_albums", "upload_template", "export_jpg", "upload_layouts",
          "prepare_print", "tmpl_album", "tmpl_vin", "build_vins", "build_sotrvins", "retouch"}) {
        EXPECT_FALSE(ctx->command_model->row(row_of(id))->disabled) << id;
    }
    // They stay so when the availability is recomputed after an operation.
    ctx->hooks.apply_command_availability(*ctx, false);
    EXPECT_EQ(ctx->command_model->row(row_of("catalog_sync"))->reason, "debug");
}

// Every row of the table reaches its work in the program's own operation table: a registry
// row with a body, or a window that its glue registered (the catalog folder question is a
// setting, no operation).
TEST_F(Dispatch, EveryCommandResolvesToABodyOrAWindow) {
    using kev::desktop::commands::CommandStart;
    // Compared by address: the default options must point at the very table that is checked below,
    // not at an equal copy.
    EXPECT_EQ(kev::desktop::default_desk_options().operations, &kev::ops::operations());
    // Replaces the fixture's table, and must come before start_desk, where the desk is set up.
    operations = &kev::ops::operations();
    start_desk();
    for (const auto& def : kev::desktop::commands::command_table()) {
        EXPECT_TRUE(kev::desktop::commands::command_wired(*desk, def.id)) << def.id;
        // This row only stores a setting, so it is skipped before the lookup in the operation
        // table.
        if (def.start == CommandStart::ChooseCatalog)
            continue;
        const kev::ops::OpRow* row = kev::ops::operations().find(def.op);
        ASSERT_NE(row, nullptr) << def.id;
        // A window command needs its registered window as well as a registry row with a body or
        // the window mark. Any other command needs a body and must have no window registered, so
        // each command has one way to start.
        if (def.start == CommandStart::Window) {
            EXPECT_TRUE(desk->window_commands.contains(def.id)) << def.id;
            EXPECT_TRUE(row->body != nullptr || row->window) << def.id;
        } else {
            EXPECT_NE(row->body, nullptr) << def.id;
            EXPECT_FALSE(desk->window_commands.contains(def.id)) << def.id;
        }
        // The teachers' catalog rows are also the command line's commands of their own.
        if (def.start == CommandStart::CatalogRestore || def.start == CommandStart::CatalogSync ||
            def.start == CommandStart::CatalogRefill) {
            // The lookup by command line name must lead back to the same row. If two rows shared a
            // name, one of them would get the other's address here and fail.
            EXPECT_EQ(kev::ops::operations().find_cli_command(row->cli_command), row) << def.id;
        }
    }
}

TEST_F(Dispatch, BuildAlbumsConfirmsThenRunsTheJobToItsDone) {
    constexpr const char* KEY = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFG";
    // The values are written as JSON text, hence the quotes added around the key. The hub below is
    // given the same key.
    service.write_config(base, {{"hub_subscriber_key", std::string("\"") + KEY + "\""},
                                {"album_jobs_topic", R"("https://jobs.test/album")"}});
    kev::standin::JobHub hub(service.primary, KEY);
    // One job stream: progress at 40, then the done event carrying the finished layout by file
    // name. The test later looks for exactly this name and content in the order folder.
    hub.streams({{kev::standin::StreamStep::event({{"progress", 40}}),
                  kev::standin::StreamStep::event(
                      kev::standin::done_event({{"album_5A.sla", "<layout/>"}}))}});
    start_desk();
    ASSERT_NO_FATAL_FAILURE(activate());
    const fs::path order = ctx->order_slot->get()->folder;
    using kev::testing::put;
    // One template and one photo are what the line "1 фото, 1 макет" counts. The photo lies in the
    // same folder as mount.json, under the album's name.
    put(order / "album" / "albumlayouts" / "template.sla", "ALB");
    put(order / "album" / "fiolist" / "5A" / "mount.json", "{}");
    // Every photo of the album body is decoded, so it must be a whole picture.
    put(order / "album" / "fiolist" / "5A" / "a.jpg", kev::testing::tiny_jpeg(2, 2));

    click(row_of("build_albums"));
    QQuickWindow* dialog = confirm();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->property("title").toString().toStdString(), "Сборка альбомов");
    EXPECT_EQ(dialog->property("text").toString().toStdString(),
              "Все макеты альбомов соберутся заново; готовые файлы в album\\albumlayouts будут "
              "перезаписаны.");
    answer(dialog, true);
    // The log shows the two lines of the result text as two lines.
    ASSERT_TRUE(wait_log("Файлы лежат в album\\albumlayouts.", 8000));
    EXPECT_TRUE(log_has("Макеты альбомов собраны: album_5A.sla."));
    EXPECT_FALSE(main().busy());
    EXPECT_TRUE(log_has("Отправляю на сборку: 1 фото, 1 макет."));
    ASSERT_EQ(hub.job_posts().size(), 1u);
    EXPECT_EQ(hub.job_posts()[0].header("authorization"), "Bearer tok-1");
    // The content sent in the done event must have been written to the order's albumlayouts
    // folder, next to the template.
    EXPECT_EQ(kev::testing::read_bytes(order / "album" / "albumlayouts" / "album_5A.sla"),
              "<layout/>");
}
