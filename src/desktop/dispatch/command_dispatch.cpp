/*
 * Turns a click on a command row into a running operation. The click handler weeds out rows that
 * cannot run, collects what the command needs (a catalog folder, the active order, a choice) and
 * builds a task; after the user agrees, the task starts at once or waits its turn. Two queues take
 * part: ctx.command_queue holds row indexes clicked while an operation runs, and desk->deferred
 * holds starts the user has already confirmed. Dialog, timer and worker callbacks hold the shell
 * weakly and check for a live main window before they act, since either may be gone by then.
 */
#include "desktop/dispatch/command_dispatch.h"

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>

#include <QTimer>

#include <fmt/format.h>

#include "api/state_files.h"
#include "desktop/dispatch/availability.h"
#include "desktop/dispatch/background.h"
#include "desktop/dispatch/choice_dialogs.h"
#include "desktop/dispatch/finishing_commands.h"
#include "desktop/orders/orders_flow.h"
#include "desktop/qml_window.h"
#include "desktop/shell_context.h"
#include "ops/files/children_copy.h"
#include "ops/files/selection_layout.h"
#include "ops/files/teacher_copy.h"
#include "ops/files/teacher_portraits.h"
#include "ops/files/upload.h"
#include "ops/photos/prepare_photos.h"

namespace kev::desktop {

namespace {

constexpr const char* QUEUED_TEXT =
    "принята в очередь: начнётся сразу, как только закончится текущая операция.";
constexpr const char* NO_ORDER_TEXT = "Сначала выберите активный заказ (кнопка «Активный заказ»).";
constexpr const char* SOURCE_CONFIRM_TEXT =
    "Готовые webp в папке выкладки будут перезаписаны новыми.";

bool needs_no_order(std::string_view id) {
    return id == "choose_cat" || id == "catalog_restore" || id == "catalog_sync";
}

// Starts the operation now, or keeps it until the running one has ended.
void start_or_defer(ShellContext& ctx, const DeskPtr& desk, DeferredStart start) {
    MainWindowView* main = live_main(ctx);
    if (main == nullptr)
        return;
    // An idle window is not enough: between the end of one operation and the next timer tick,
    // confirmed starts may still be waiting. Checking the queue too keeps a new start from
    // overtaking them.
    if (!main->busy() && desk->deferred.empty()) {
        start_operation(ctx, std::move(start.order), start.title, start.silent,
                        std::move(start.task));
        return;
    }
    append_log(ctx, fmt::format("«{}» — {}", start.title, QUEUED_TEXT));
    desk->deferred.push_back(std::move(start));
    // One timer serves the whole queue. While it runs, a new start only has to be appended; a
    // second timer would poll the same queue alongside it.
    if (desk->deferred_timer_running)
        return;
    desk->deferred_timer_running = true;
    auto* timer = new QTimer();
    timer->setInterval(desk->options.deferred_poll_ms);
    ShellWeak weak = ctx.weak_from_this();
    QObject::connect(timer, &QTimer::timeout, timer, [timer, weak, desk]() {
        auto ctx = weak.lock();
        MainWindowView* main = ctx ? live_main(*ctx) : nullptr;
        // The timer has no parent, so it must dispose of itself, here, once the queue is empty or
        // the window is gone. Clearing the flag lets the next deferred start create a fresh timer;
        // left set, that start would wait forever.
        if (main == nullptr || desk->deferred.empty()) {
            desk->deferred_timer_running = false;
            timer->stop();
            timer->deleteLater();
            return;
        }
        if (main->busy())
            return;
        // Each tick starts at most one operation, oldest first. With A and B waiting, an idle tick
        // takes A, a later idle tick takes B, and the tick after that finds the queue empty and
        // ends the timer. The entry leaves the queue before it starts, so it cannot be started
        // twice.
        DeferredStart next = std::move(desk->deferred.front());
        desk->deferred.pop_front();
        start_operation(*ctx, std::move(next.order), next.title, next.silent, std::move(next.task));
    });
    timer->start();
}

// Adapts a function that takes a plain client to the task shape. The client's mutex is held for
// the whole body, so tasks that take it run one after another, and the body itself must not try to
// take it again.
ops::OpTask locked_task(
    std::function<void(api::ApiClient&, const ops::ActiveOrder&, const ops::OpSender&)> body) {
    return [body = std::move(body)](api::SharedApiClient client, ops::ActiveOrder order,
                                    ops::OpSender sender) {
        std::lock_guard lock(client->mutex);
        body(*client->client, order, sender);
    };
}

void open_photo_source_dialog(ShellContext& ctx, const DeskPtr& desk,
                              const ops::ActiveOrder& order) {
    auto created = PhotoSourceDialogView::create(*ctx.engine);
    if (!created)
        fatal_stop("окно выбора источника");
    QQuickWindow* window = (*created)->window();
    keep_window_and_show(ctx, window);
    ShellWeak weak = ctx.weak_from_this();
    (*created)->on_source_chosen([weak, desk, order](int source) {
        auto ctx = weak.lock();
        if (!ctx || live_main(*ctx) == nullptr)
            return;
        // Only 1 means JPG; any other value is treated as RAW.
        const bool jpg = source == 1;
        const std::string title =
            jpg ? "Подготовка фото к загрузке — из JPG" : "Подготовка фото к загрузке — из RAW";
        append_log(*ctx, fmt::format("▶ {}", title));
        const auto chosen = jpg ? ops::photos::PhotoSource::Jpg : ops::photos::PhotoSource::Raw;
        // The source is captured by value because the task runs after this callback has returned,
        // once the user has confirmed and the queue has let it through.
        ops::OpTask task = [chosen](api::SharedApiClient client, ops::ActiveOrder order,
                                    ops::OpSender sender) {
            // Preparation makes no request, but it waits its turn on the client like every
            // operation, so two operations never run side by side.
            std::lock_guard lock(client->mutex);
            ops::photos::prepare_photos(order.folder, sender, chosen);
        };
        confirm_and_run(*ctx, desk, order, title, SOURCE_CONFIRM_TEXT, std::move(task));
    });
    schedule_place_dialog(ctx, window);
    window->show();
}

void run_confirm_command(ShellContext& ctx, const DeskPtr& desk, std::string_view id,
                         const ops::ActiveOrder& order, ops::OpTask task,
                         const std::string& argument = {}) {
    // An id without an entry in confirm_texts ends here silently, after the start line has been
    // logged. A new command sent this way therefore needs its texts there first.
    const auto texts = confirm_texts(id, argument);
    if (!texts)
        return;
    confirm_and_run(ctx, desk, order, texts->title, texts->text, std::move(task),
                    id == "export_jpg");
}

// Sends the catalog operation's result as the one Done.
void send_result(const ops::OpSender& sender, const Result<std::string, std::string>& result) {
    if (result) {
        sender.done_ok(*result);
    } else {
        sender.done_err(result.error());
    }
}

void open_restore_choice(ShellContext& ctx, const DeskPtr& desk,
                         const std::filesystem::path& catalog, const CatalogSummary& summary) {
    auto created = CatalogRestoreDialogView::create(*ctx.engine);
    if (!created)
        fatal_stop("окно выбора не создалось");
    QQuickWindow* window = (*created)->window();
    keep_window_and_show(ctx, window);
    (*created)->set_title("Восстановить каталог с сервера");
    (*created)->set_text(catalog_restore_text(summary));
    ShellWeak weak = ctx.weak_from_this();
    (*created)->on_chosen([weak, desk, catalog](int choice) {
        auto ctx = weak.lock();
        if (!ctx || live_main(*ctx) == nullptr)
            return;
        // The dialog answers with a number: below 0 is a cancel, 0 merges, anything else restores
        // over the local catalog. The cancel has to be handled first, or it would count as
        // «Поверх».
        if (choice < 0) {
            append_log(*ctx, "⛏ «Восстановить каталог с сервера»: отменено пользователем.");
            return;
        }
        append_log(*ctx, fmt::format("«Восстановить каталог с сервера»: выбор — «{}».",
                                     choice == 0 ? "Слить" : "Поверх"));
        const bool merge = choice == 0;
        // The function is copied out so that the task carries it along and does not need the desk
        // state when it runs.
        auto restore = desk->options.catalog.restore;
        ops::OpTask task = [restore, catalog, merge](api::SharedApiClient client, ops::ActiveOrder,
                                                     ops::OpSender sender) {
            std::lock_guard lock(client->mutex);
            send_result(sender, restore(*client->client, catalog, merge, sender));
        };
        // The dialog has already served as the confirmation, so the start skips confirm_and_run.
        // Restoring belongs to no order: the catalog folder takes the order folder's place, with
        // album id 0.
        start_or_defer(*ctx, desk,
                       {ops::ActiveOrder{catalog, 0}, "Восстановление каталога с сервера", false,
                        std::move(task)});
    });
    schedule_place_dialog(ctx, window);
    window->show();
}

// getcat and its summary run on a worker: a running operation may hold the client for long,
// and the window must stay responsive meanwhile.
void start_catalog_restore(ShellContext& ctx, const DeskPtr& desk,
                           const std::filesystem::path& catalog) {
    using SummaryResult = Result<CatalogSummary, std::string>;
    auto box = std::make_shared<Mailbox<SummaryResult>>();
    api::SharedApiClient client = ctx.client;
    auto summarize = desk->options.catalog.restore_summary;
    spawn_worker([box, client, catalog, summarize]() {
        // The inner lambda sets how long the lock lasts: it covers the request and the summary,
        // and is released before the result is put in the mailbox. Both failures, of the request
        // and of the summary, leave as the same kind of error.
        SummaryResult result = [&]() -> SummaryResult {
            std::lock_guard lock(client->mutex);
            auto reply = client->client->request("GET", "getcat", std::nullopt);
            if (!reply)
                return fail(reply.error().top());
            return summarize(catalog, *reply);
        }();
        box->put(std::move(result));
    });
    ShellWeak weak = ctx.weak_from_this();
    poll_mailbox<SummaryResult>(box, 150, [weak, desk, catalog](SummaryResult r) {
        // A failed result goes in as an error pointer, which makes shell_for_answer log it and
        // return null. So *r below is read only when it holds a summary.
        auto ctx = shell_for_answer(weak, r ? nullptr : &r.error());
        if (!ctx)
            return;
        open_restore_choice(*ctx, desk, catalog, *r);
    });
}

void choose_catalog_folder(ShellContext& ctx, const DeskPtr& desk) {
    MainWindowView* main = live_main(ctx);
    auto folder = desk->options.pickers.folder(main != nullptr ? main->window() : nullptr,
                                               "Где каталог учителей? Выберите папку архива");
    // A cancelled picker returns before settings_set, so the folder saved earlier stays in force.
    if (!folder) {
        append_log(ctx, "Выбор каталога учителей отменён (Esc).");
        return;
    }
    api::settings_set(ctx.base_folder, "cat_sotr_path", folder->string());
    append_log(ctx, fmt::format("Каталог учителей сохранён: {}", folder->string()));
}

}  // namespace

// Tells whether a click on this id has code to run. Fixed ids come from the list, finishing
// commands from their own check, and the catalog ones depend on which functions the options
// supply. An unknown id gives false, so a new command must be added here as well as to the click
// handler, or its clicks are answered as unfinished.
bool command_wired(const DeskState& desk, std::string_view id) {
    static constexpr std::array<std::string_view, 7> WIRED = {
        "choose_cat",    "prepare",  "upload",       "copy_children",
        "copy_teachers", "copysort", "copysort_sotr"};
    if (std::find(WIRED.begin(), WIRED.end(), id) != WIRED.end() || is_finishing_command(id))
        return true;
    const CatalogOps& catalog = desk.options.catalog;
    // Both functions are required: the summary is fetched before the choice dialog and the restore
    // runs after it, so one without the other could not complete the command.
    if (id == "catalog_restore")
        return catalog.restore_summary && catalog.restore;
    if (id == "catalog_sync")
        return bool(catalog.sync);
    if (id == "catalog_refill")
        return bool(catalog.refill);
    return false;
}

// The predicate holds the state weakly, so keeping it does not keep the desk alive. Once the desk
// is gone it returns false, which reports no command as unfinished.
std::function<bool(std::string_view)> unfinished_commands(const DeskPtr& desk) {
    std::weak_ptr<DeskState> weak = desk;
    return [weak](std::string_view id) {
        auto d = weak.lock();
        return d != nullptr && !command_wired(*d, id);
    };
}

// With 2 cities, 5 schools, 40 teachers and 38 photos the text opens "На сервере: городов 2, школ
// 5, учителей 40, фото 38." The line about existing catalog files follows only when
// has_catalog_files is set.
std::string catalog_restore_text(const CatalogSummary& s) {
    return fmt::format(
        "На сервере: городов {}, школ {}, учителей {}, фото {}.{}\n\n«Слить» — дополнить локальный "
        "каталог недостающими школами и файлами.\n«Поверх» — стереть локальные манифесты и журнал "
        "и "
        "восстановить каталог заново.",
        s.cities, s.schools, s.teachers, s.photos,
        s.has_catalog_files ? "\nВ папке уже есть каталожные файлы." : "");
}

// Only upload_template and catalog_refill put the argument into their text; for the other ids it
// is ignored. With argument "1523", catalog_refill asks about «заказа №1523». An id without texts
// gives an empty optional, which callers must check.
std::optional<ConfirmTexts> confirm_texts(std::string_view id, const std::string& argument) {
    if (id == "catalog_sync") {
        return ConfirmTexts{
            "Синхронизация каталога с сервером",
            "Локальный каталог учителей будет выложен на сервер: новые школы и файлы "
            "досылаются, изменения публикуются."};
    }
    if (id == "upload")
        return ConfirmTexts{"Загрузка фото на сервер", "Фотографии будут загружены на сервер"};
    if (id == "copy_children") {
        return ConfirmTexts{
            "Копирование выбранных — фото детей",
            "Выбранные фото детей скопируются в папку альбома поверх существующих файлов."};
    }
    if (id == "upload_template") {
        return ConfirmTexts{
            "Загрузка шаблона в заказ",
            fmt::format("Файл «{}» будет загружен в заказ и заменит прежний шаблон на сервере.",
                        argument)};
    }
    if (id == "catalog_refill") {
        return ConfirmTexts{
            "Пополнение каталога из заказа",
            fmt::format("Из заказа №{} в каталог учителей добавятся снятые портреты "
                        "учителей из папки sotr_photos.",
                        argument)};
    }
    if (id == "copy_teachers") {
        return ConfirmTexts{
            "Копирование выбранных — фото учителей",
            "Выбранные фото учителей скопируются в папку альбома поверх существующих файлов."};
    }
    if (id == "copysort") {
        return ConfirmTexts{
            "Копирование обработанных — фото альбома",
            "Обработанные фотографии альбома будут заново скопированы в папки выкладки; "
            "существующие файлы заменятся."};
    }
    if (id == "copysort_sotr") {
        return ConfirmTexts{"Копирование обработанных — портреты учителей",
                            "Портреты учителей будут перезаписаны в папке выкладки"};
    }
    if (id == "build_albums") {
        return ConfirmTexts{
            "Сборка альбомов",
            "Все макеты альбомов соберутся заново; готовые файлы в album\\albumlayouts "
            "будут перезаписаны."};
    }
    if (id == "export_jpg") {
        return ConfirmTexts{
            "Экспорт альбомов в JPG",
            "JPG-экспорт всех альбомов выполнится заново поверх существующих файлов в "
            "album\\albumlayouts."};
    }
    if (id == "upload_layouts") {
        return ConfirmTexts{"Загрузка макетов на сервер",
                            "Готовые макеты будут загружены на сервер заново и заменят прежние."};
    }
    if (id == "prepare_print") {
        return ConfirmTexts{"Подготовка к печати",
                            "Файлы подготовки к печати создадутся заново поверх существующих."};
    }
    return std::nullopt;
}

// Returns true when the row was already waiting and leaves the queue as it was, so repeated clicks
// add nothing. With [4] queued, index 4 returns true, while index 7 returns false and makes the
// queue [4, 7].
bool enqueue_command(ShellContext& ctx, int index) {
    auto& queue = ctx.command_queue;
    if (std::find(queue.begin(), queue.end(), index) != queue.end())
        return true;
    queue.push_back(index);
    return false;
}

void confirm_and_run(ShellContext& ctx, const DeskPtr& desk, ops::ActiveOrder folder,
                     const std::string& title, const std::string& text, ops::OpTask task,
                     bool silent) {
    // The first acceptance takes the pending start; a second one finds nothing.
    auto pending = std::make_shared<std::optional<DeferredStart>>(
        DeferredStart{std::move(folder), title, silent, std::move(task)});
    ShellWeak weak = ctx.weak_from_this();
    ConfirmRequest request;
    request.title = title;
    request.text = text;
    request.on_answer = [weak, desk, pending, title](bool ok) {
        auto ctx = weak.lock();
        if (!ctx || live_main(*ctx) == nullptr)
            return;
        if (!ok) {
            append_log(*ctx, fmt::format("⛏ «{}»: отменено пользователем.", title));
            return;
        }
        if (!pending->has_value())
            return;
        DeferredStart start = std::move(**pending);
        pending->reset();
        start_or_defer(*ctx, desk, std::move(start));
    };
    open_confirm_dialog(ctx, std::move(request));
}

// The checks run from the most basic to the most specific: a live window, a command row, not
// disabled, wired, not busy. Each refusal of a command row is logged with its label, and the start
// line is written only after all of them pass. Catalog commands that work without an order come
// next, and the rest need an active one.
void handle_run_command(ShellContext& ctx, const DeskPtr& desk, int index) {
    MainWindowView* main = live_main(ctx);
    if (main == nullptr || ctx.command_model == nullptr)
        return;
    const CommandRow* found = ctx.command_model->row(index);
    if (found == nullptr || found->kind != int(RowKind::Command))
        return;
    // A copy, so the steps below, some of which open dialogs, do not depend on a pointer into the
    // model.
    const CommandRow row = *found;

    if (row.disabled) {
        append_log(ctx, fmt::format("«{}» — {}", row.label, disabled_reason_text(row.reason)));
        return;
    }
    if (!command_wired(*desk, row.id)) {
        append_log(ctx, fmt::format("«{}» — {}", row.label, disabled_reason_text("debug")));
        return;
    }
    // What waits here is the bare row index, before any question is put to the user; confirmed
    // starts wait in desk->deferred instead. Retouch is never queued by this check and goes on to
    // the steps below even while an operation runs.
    if (main->busy() && row.id != "retouch") {
        const bool already = enqueue_command(ctx, index);
        append_log(ctx,
                   fmt::format("«{}» — {}", row.label, already ? "уже в очереди." : QUEUED_TEXT));
        return;
    }
    // Preparation logs its own start line in the source dialog, where the title can name RAW or
    // JPG.
    if (row.id != "prepare")
        append_log(ctx, fmt::format("▶ {}", row.label));

    if (row.id == "choose_cat") {
        choose_catalog_folder(ctx, desk);
        return;
    }
    if (row.id == "catalog_restore") {
        if (auto catalog = orders::teachers_catalog_dir(ctx, desk))
            start_catalog_restore(ctx, desk, *catalog);
        return;
    }
    if (row.id == "catalog_sync") {
        auto catalog = orders::teachers_catalog_dir(ctx, desk);
        if (!catalog)
            return;
        const auto active = ctx.order_slot->get();
        // Sync runs with or without an active order. The optional itself goes to the sync
        // function, so it can tell "no order" from a real id, while ActiveOrder needs a plain
        // number and gets 0 in that case.
        std::optional<std::uint64_t> album_id;
        if (active)
            album_id = active->album_id;
        auto sync = desk->options.catalog.sync;
        const std::filesystem::path folder = *catalog;
        run_confirm_command(
            ctx, desk, "catalog_sync", ops::ActiveOrder{folder, album_id.value_or(0)},
            [sync, folder, album_id](api::SharedApiClient client, ops::ActiveOrder,
                                     ops::OpSender sender) {
                std::lock_guard lock(client->mutex);
                send_result(sender, sync(*client->client, folder, album_id, sender));
            });
        return;
    }
    if (needs_no_order(row.id))
        return;

    const std::optional<ops::ActiveOrder> order = ctx.order_slot->get();
    if (!order) {
        append_log(ctx, NO_ORDER_TEXT);
        return;
    }
    const std::string& id = row.id;
    if (id == "catalog_refill") {
        auto catalog = orders::teachers_catalog_dir(ctx, desk);
        if (!catalog)
            return;
        // Read before the dialog opens, because the question quotes the album id. The task keeps
        // this copy, so it works with the album the user agreed to even if another order becomes
        // active while it waits.
        auto album = api::read_album_info(order->folder);
        if (!album) {
            append_log(ctx, fmt::format("Не удалось прочитать album.info активного заказа: {}",
                                        album.error().top()));
            return;
        }
        auto refill = desk->options.catalog.refill;
        const std::filesystem::path folder = *catalog;
        const api::Album info = *album;
        run_confirm_command(
            ctx, desk, id, *order,
            [refill, folder, info](api::SharedApiClient client, ops::ActiveOrder o,
                                   ops::OpSender sender) {
                std::lock_guard lock(client->mutex);
                send_result(sender,
                            refill(*client->client, folder, info, o.folder / "album", sender));
            },
            std::to_string(info.id));
        return;
    }
    if (is_finishing_command(id)) {
        run_finishing_command(ctx, desk, id, *order);
    } else if (id == "prepare") {
        open_photo_source_dialog(ctx, desk, *order);
    } else if (id == "upload") {
        // This function already has the task shape and receives the shared client itself; the copy
        // functions further down take a plain client and therefore go through locked_task.
        run_confirm_command(ctx, desk, id, *order, &ops::op_task_upload);
    } else if (id == "copy_children") {
        run_confirm_command(ctx, desk, id, *order, &ops::op_task_copy_children);
    } else if (id == "copy_teachers") {
        run_confirm_command(ctx, desk, id, *order, locked_task(&ops::copy_teacher_photos));
    } else if (id == "copysort") {
        run_confirm_command(ctx, desk, id, *order, locked_task(&ops::copysort_layout));
    } else if (id == "copysort_sotr") {
        // This is the setting choose_catalog_folder saves. It is read at the click and captured as
        // a path, so choosing another folder later does not affect a task already waiting.
        const auto catalog = api::settings_get(ctx.base_folder, "cat_sotr_path");
        if (!catalog) {
            append_log(ctx, "Сначала укажите каталог учителей (команда «Где каталог учителей»).");
            return;
        }
        const std::filesystem::path catalog_dir(*catalog);
        run_confirm_command(
            ctx, desk, id, *order,
            locked_task([catalog_dir](api::ApiClient& client, const ops::ActiveOrder& o,
                                      const ops::OpSender& sender) {
                ops::prepare_teacher_portraits(client, o, catalog_dir, sender);
            }));
    }
}

// Common gate for answers that arrive from a worker. A closed window gives null without a log
// line, as there is nowhere to show it; an error is logged and also gives null. Otherwise the
// caller gets an owning pointer, which keeps the shell alive while the answer is handled.
std::shared_ptr<ShellContext> shell_for_answer(const std::weak_ptr<ShellContext>& weak,
                                               const std::string* error) {
    auto ctx = weak.lock();
    if (!ctx || live_main(*ctx) == nullptr)
        return nullptr;
    if (error != nullptr) {
        append_log(*ctx, fmt::format("ОШИБКА: {}", *error));
        return nullptr;
    }
    return ctx;
}

}  // namespace kev::desktop
