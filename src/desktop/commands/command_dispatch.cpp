/*
 * Turns a click on a command row into a running operation. handle_run_command filters the click,
 * then picks a first step by the command's start kind: a folder or file question, a choice window,
 * a confirmation or a registered window opener. Confirmed work reaches start_or_defer, which
 * starts it or keeps it in the desk's deferred list until a timer finds the main window idle.
 * Dialog and timer callbacks hold the shell weakly and check it again, since it may be gone by the
 * time they fire.
 */
#include "desktop/commands/command_dispatch.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include <QCoreApplication>
#include <QTimer>

#include <fmt/format.h>

#include "api/state_files.h"
#include "desktop/commands/availability.h"
#include "desktop/commands/choice_dialogs.h"
#include "desktop/commands/command_table.h"
#include "desktop/shell/background.h"
#include "desktop/shell/picker_start.h"
#include "desktop/shell/qml_window.h"
#include "desktop/shell/shell_context.h"
#include "ops/registry/operations.h"

namespace kev::desktop::commands {

using ops::catalog::CatalogRestoreSummary;
using shell::answer_or_log_cancel;
using shell::append_log;
using shell::CommandRow;
using shell::ConfirmRequest;
using shell::DeferredStart;
using shell::DeskPtr;
using shell::DeskState;
using shell::drop_waiting_commands;
using shell::fatal_stop;
using shell::keep_window_and_show;
using shell::live_main;
using shell::log_cancelled;
using shell::Mailbox;
using shell::MainWindowView;
using shell::not_started_text;
using shell::open_confirm_dialog;
using shell::poll_mailbox;
using shell::RowKind;
using shell::schedule_place_dialog;
using shell::shell_for_answer;
using shell::ShellContext;
using shell::ShellWeak;
using shell::spawn_worker;
using shell::start_operation;

namespace {

// Shared by two kinds of waiting: a click kept in the command queue before any question, and a
// confirmed start kept in the deferred list.
constexpr const char* QUEUED_TEXT =
    "принята в очередь: начнётся сразу, как только закончится текущая операция.";
constexpr const char* NO_ORDER_TEXT = "Сначала выберите активный заказ (кнопка «Активный заказ»).";
constexpr const char* SOURCE_CONFIRM_TEXT =
    "Готовые webp в папке выкладки будут перезаписаны новыми.";

// Starts the operation now, or keeps it until the running one has ended.
void start_or_defer(ShellContext& ctx, const DeskPtr& desk, DeferredStart start) {
    MainWindowView* main = live_main(ctx);
    if (main == nullptr)
        return;
    // Checked again although the click was checked too, because the user may have been logged out
    // while a dialog was open.
    if (!main->logged_in()) {
        append_log(ctx, not_started_text(start.title));
        return;
    }
    // An idle window is not enough. If B is waiting and the running A has just ended, a new C must
    // still line up behind B instead of overtaking it before the next timer tick.
    if (!main->busy() && desk->deferred.empty()) {
        start_operation(ctx, std::move(start.order), start.title, start.silent,
                        std::move(start.task));
        return;
    }
    // Logged before the move below, which empties start.title.
    append_log(ctx, fmt::format("«{}» — {}", start.title, QUEUED_TEXT));
    desk->deferred.push_back(std::move(start));
    // One timer serves the whole list; a second one would poll the same entries.
    if (desk->deferred_timer_running)
        return;
    desk->deferred_timer_running = true;
    auto* timer = new QTimer(QCoreApplication::instance());
    timer->setInterval(desk->options.deferred_poll_ms);
    ShellWeak weak = ctx.weak_from_this();
    // The timer is also the connection's context object, so deleting it drops the lambda and the
    // desk reference it holds. The shell is held weakly so that waiting does not keep it alive.
    QObject::connect(timer, &QTimer::timeout, timer, [timer, weak, desk]() {
        auto shell = weak.lock();
        MainWindowView* main_view = shell ? live_main(*shell) : nullptr;
        if (main_view == nullptr || desk->deferred.empty()) {
            // Resetting the flag lets the next deferred start create a new timer.
            desk->deferred_timer_running = false;
            timer->stop();
            timer->deleteLater();
            return;
        }
        if (main_view->busy())
            return;
        // The timer is not stopped here; a later tick stops it when it finds the list empty or the
        // window gone.
        if (!main_view->logged_in()) {
            drop_waiting_commands(*shell);
            return;
        }
        // The entry leaves the list before it starts, so it cannot be started twice. At most one
        // entry starts per tick, and the next tick tests busy again.
        DeferredStart next = std::move(desk->deferred.front());
        desk->deferred.pop_front();
        start_operation(*shell, std::move(next.order), next.title, next.silent,
                        std::move(next.task));
    });
    timer->start();
}

// The registry's desktop task of a word (by default on a worker that holds the client lock for
// the whole run, so two operations never run side by side); the client and the base folder
// are the shell's.
ops::OpTask registry_task(const ShellContext& ctx, const DeskState& desk, std::string_view word,
                          ops::DesktopRun run = {}) {
    // The caller fills only the command's own inputs, such as arg, catalog_dir or album; client
    // and base folder are overwritten here.
    run.client = ctx.client;
    run.base_dir = ctx.base_folder;
    return desk.options.operations->desktop_task(word, std::move(run));
}

void open_photo_source_dialog(ShellContext& ctx, const DeskPtr& desk, const CommandDescriptor& def,
                              const ops::ActiveOrder& order) {
    auto created = PhotoSourceDialogView::create(*ctx.engine);
    // The result is dereferenced right after this, so the code depends on fatal_stop not
    // returning.
    if (!created)
        fatal_stop("окно выбора источника");
    QQuickWindow* window = (*created)->window();
    keep_window_and_show(ctx, window);
    ShellWeak weak = ctx.weak_from_this();
    (*created)->on_source_chosen([weak, desk, order, op = def.op](int source) {
        // The answer comes long after this function has returned, hence the captured copies of the
        // order and the fresh check of shell and main window.
        auto shell = weak.lock();
        if (!shell || live_main(*shell) == nullptr)
            return;
        // Only 1 means JPG; any other value is taken as RAW.
        const bool jpg = source == 1;
        const std::string title =
            fmt::format("{} — из {}", ops::operations().step(op), jpg ? "JPG" : "RAW");
        append_log(*shell, fmt::format("▶ {}", title));
        confirm_and_run(*shell, desk, order, title, SOURCE_CONFIRM_TEXT,
                        registry_task(*shell, *desk, op, {.arg = jpg ? "jpg" : "raw"}));
    });
    schedule_place_dialog(ctx, window);
    window->show();
}

// Common last step of the confirm-then-run commands. The task is already built and is only handed
// over here; without confirm texts in the table it is dropped and nothing starts.
void run_confirm_command(ShellContext& ctx, const DeskPtr& desk, const CommandDescriptor& def,
                         const ops::ActiveOrder& order, ops::OpTask task,
                         const std::string& argument = {}) {
    const auto texts = confirm_texts(def.id, argument);
    if (!texts)
        return;
    confirm_and_run(ctx, desk, order, texts->title, texts->text, std::move(task), def.silent);
}

void open_restore_choice(ShellContext& ctx, const DeskPtr& desk, std::string_view op,
                         const std::filesystem::path& catalog,
                         const CatalogRestoreSummary& summary) {
    auto created = CatalogRestoreDialogView::create(*ctx.engine);
    if (!created)
        fatal_stop("окно выбора не создалось");
    QQuickWindow* window = (*created)->window();
    keep_window_and_show(ctx, window);
    (*created)->set_title("Восстановить каталог с сервера");
    (*created)->set_text(catalog_restore_text(summary));
    ShellWeak weak = ctx.weak_from_this();
    (*created)->on_chosen([weak, desk, catalog, op](int choice) {
        auto shell = weak.lock();
        if (!shell || live_main(*shell) == nullptr)
            return;
        // Closing with a negative choice only logs the cancel; 0 merges and any other value
        // restores over the local files.
        if (choice < 0) {
            log_cancelled(*shell, "Восстановить каталог с сервера");
            return;
        }
        append_log(*shell, fmt::format("«Восстановить каталог с сервера»: выбор — «{}».",
                                       choice == 0 ? "Слить" : "Поверх"));
        // The restore's argument "over" sets the local manifests and journal aside first.
        ops::OpTask task = registry_task(
            *shell, *desk, op, {.arg = choice == 0 ? "" : "over", .catalog_dir = catalog});
        // Goes straight to start_or_defer, because the choice itself serves as the confirmation.
        // The catalog folder stands in for the order folder, with album id 0 for no order.
        start_or_defer(*shell, desk,
                       {ops::ActiveOrder{catalog, 0}, std::string(ops::operations().step(op)),
                        false, std::move(task)});
    });
    schedule_place_dialog(ctx, window);
    window->show();
}

// getcat and its summary run on a worker: a running operation may hold the client for long,
// and the window must stay responsive meanwhile. The reply is read into the catalog as it
// arrives, so the largest catalogs fit and a reply too large, stalled or cut short says so.
void start_catalog_restore(ShellContext& ctx, const DeskPtr& desk, const CommandDescriptor& def,
                           const std::filesystem::path& catalog) {
    using SummaryResult = Result<CatalogRestoreSummary, std::string>;
    // Shared by the worker and the poller, so the box lives until the later of the two is done
    // with it.
    auto box = std::make_shared<Mailbox<SummaryResult>>();
    // Copied out on the calling thread, so the worker never touches ctx and the client stays alive
    // for as long as it is needed.
    api::SharedApiClient client = ctx.client;
    spawn_worker([box, client, catalog, max_bytes = desk->options.getcat_max_bytes]() {
        // Wrapping the work in a lambda called at once releases the client lock before the result
        // is put in the box, on the failure path as well.
        SummaryResult result = [&]() -> SummaryResult {
            std::lock_guard lock(client->mutex);
            auto server = ops::catalog::fetch_server_catalog(*client->client, max_bytes);
            if (!server)
                return fail(std::move(server).error());
            return ops::catalog::catalog_restore_summary(catalog, *server);
        }();
        box->put(std::move(result));
    });
    ShellWeak weak = ctx.weak_from_this();
    poll_mailbox<SummaryResult>(box, 150, [weak, desk, op = def.op, catalog](SummaryResult r) {
        // Gets the error text, or null on success. The *r below relies on no shell coming back for
        // a failed result.
        auto shell = shell_for_answer(weak, r ? nullptr : &r.error(), ops::operations().step(op));
        if (!shell)
            return;
        open_restore_choice(*shell, desk, op, catalog, *r);
    });
}

// Asks for the teachers' catalog folder, then saves and logs it; nothing on cancel.
std::optional<std::filesystem::path> choose_catalog_folder(ShellContext& ctx, const DeskPtr& desk) {
    MainWindowView* main = live_main(ctx);
    // Without a main window the picker opens with no parent.
    auto folder = desk->options.pickers.folder(main != nullptr ? main->window() : nullptr,
                                               "Где каталог учителей? Выберите папку архива",
                                               shell::home_folder());
    if (!folder) {
        append_log(ctx, "Выбор каталога учителей отменён (Esc).");
        return std::nullopt;
    }
    // teachers_catalog_dir and start_registry_operation read the folder back under this same key,
    // so the three must change together.
    api::settings_set(ctx.base_folder, "cat_sotr_path", folder->string());
    append_log(ctx, fmt::format("Каталог учителей сохранён: {}", folder->string()));
    return folder;
}

// The saved teachers' catalog folder, or asked for.
std::optional<std::filesystem::path> teachers_catalog_dir(ShellContext& ctx, const DeskPtr& desk) {
    // A saved folder wins without a question. The ChooseCatalog start calls choose_catalog_folder
    // directly, so that command asks again even when a folder is saved.
    if (auto saved = api::settings_get(ctx.base_folder, "cat_sotr_path"))
        return std::filesystem::path(*saved);
    return choose_catalog_folder(ctx, desk);
}

// Runs with or without an active order: album id 0 is none, and the synchronisation then
// runs without the order's quotas.
void start_catalog_sync(ShellContext& ctx, const DeskPtr& desk, const CommandDescriptor& def) {
    auto catalog = teachers_catalog_dir(ctx, desk);
    if (!catalog)
        return;
    const auto active = ctx.order_slot->get();
    // The operation's folder is the catalog even when an order is active; the order gives only its
    // id. With album 57 active this passes {catalog, 57}, with none {catalog, 0}.
    run_confirm_command(ctx, desk, def, ops::ActiveOrder{*catalog, active ? active->album_id : 0},
                        registry_task(ctx, *desk, def.op, {.catalog_dir = *catalog}));
}

// The refill takes the order's record from its album.info.
void start_catalog_refill(ShellContext& ctx, const DeskPtr& desk, const CommandDescriptor& def,
                          const ops::ActiveOrder& order) {
    // On cancel choose_catalog_folder has already logged the reason, so the return is silent.
    auto catalog = teachers_catalog_dir(ctx, desk);
    if (!catalog)
        return;
    auto album = api::read_album_info(order.folder);
    if (!album) {
        append_log(ctx, fmt::format("Не удалось прочитать album.info активного заказа: {}",
                                    album.error().top()));
        return;
    }
    // Taken before the call, because the album is moved into the task there and the order in which
    // arguments are evaluated is not fixed.
    const std::string album_id = std::to_string(album->id);
    run_confirm_command(ctx, desk, def, order,
                        registry_task(ctx, *desk, def.op,
                                      {.catalog_dir = *catalog, .album = std::move(album).value()}),
                        album_id);
}

void start_registry_operation(ShellContext& ctx, const DeskPtr& desk, const CommandDescriptor& def,
                              const ops::ActiveOrder& order) {
    std::optional<std::filesystem::path> catalog_dir;
    if (auto saved = api::settings_get(ctx.base_folder, "cat_sotr_path"))
        catalog_dir = std::filesystem::path(*saved);
    // Unlike teachers_catalog_dir, this path never opens the picker. A command that needs the
    // folder is refused with a hint, and the others run with catalog_dir left unset.
    if (def.needs_catalog_setting && !catalog_dir) {
        append_log(ctx, "Сначала укажите каталог учителей (команда «Где каталог учителей»).");
        return;
    }
    run_confirm_command(ctx, desk, def, order,
                        registry_task(ctx, *desk, def.op, {.catalog_dir = std::move(catalog_dir)}));
}

// The template to upload is asked for first; the operation gets its path.
void start_template_upload(ShellContext& ctx, const DeskPtr& desk, const CommandDescriptor& def,
                           const ops::ActiveOrder& order) {
    MainWindowView* main = live_main(ctx);
    const auto file = desk->options.pickers.file(
        main != nullptr ? main->window() : nullptr, "Шаблон альбома для загрузки в заказ",
        shell::template_picker_start(order), "Scribus-шаблон", "sla");
    if (!file) {
        append_log(ctx, "Загрузка шаблона отменена: файл не выбран (Esc).");
        return;
    }
    // The same path is used twice: as the operation's argument and as the text shown in the
    // confirmation.
    run_confirm_command(ctx, desk, def, order,
                        registry_task(ctx, *desk, def.op, {.arg = file->string()}), file->string());
}

}  // namespace

bool command_wired(const DeskState& desk, std::string_view id) {
    const CommandDescriptor* def = find_command(id);
    if (def == nullptr)
        return false;
    // Choosing the folder runs no registry operation, so there is nothing to look up.
    if (def->start == CommandStart::ChooseCatalog)
        return true;
    const bool built = desk.options.operations->built(def->op);
    // A window command needs both its built operation and an opener registered under its id; one
    // without the other counts as unfinished.
    if (def->start == CommandStart::Window)
        return built && desk.window_commands.contains(def->id);
    return built;
}

std::function<bool(std::string_view)> unfinished_commands(const DeskPtr& desk) {
    // The predicate may outlive the desk state and must not keep it alive. Once the state is gone
    // it answers false, so it marks no command as unfinished.
    std::weak_ptr<DeskState> weak = desk;
    return [weak](std::string_view id) {
        auto d = weak.lock();
        return d != nullptr && !command_wired(*d, id);
    };
}

// The fifth placeholder takes a whole extra line or nothing. Counts of 1, 2, 30 and 40 with no
// local files begin "На сервере: городов 1, школ 2, учителей 30, фото 40." followed directly by
// the blank line.
std::string catalog_restore_text(const CatalogRestoreSummary& s) {
    return fmt::format(
        "На сервере: городов {}, школ {}, учителей {}, фото {}.{}\n\n«Слить» — дополнить локальный "
        "каталог недостающими школами и файлами.\n«Поверх» — отложить локальные манифесты и журнал "
        "в копии .bak и восстановить каталог заново; фото остаются на месте.",
        s.new_cities, s.new_schools, s.new_teachers, s.new_photos,
        s.has_local_files ? "\nВ папке уже есть каталожные файлы." : "");
}

std::optional<ConfirmTexts> confirm_texts(std::string_view id, const std::string& argument) {
    const CommandDescriptor* def = find_command(id);
    if (def == nullptr || !def->confirm)
        return std::nullopt;
    // The format comes from the table, so it is parsed at run time: a malformed text throws
    // instead of failing the build, and literal braces must be doubled. An argument the text has
    // no placeholder for is ignored, so callers may leave it empty.
    return ConfirmTexts{std::string(ops::operations().step(def->op)),
                        fmt::format(fmt::runtime(*def->confirm), argument)};
}

// The queue stores row indices, not ids, so an entry is meaningful only while the rows keep their
// positions. With [3, 5] queued, 3 returns true and changes nothing, while 7 returns false and
// leaves [3, 5, 7].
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
    ConfirmRequest request;
    request.title = title;
    request.text = text;
    request.on_answer =
        answer_or_log_cancel(ctx.weak_from_this(), title, [desk, pending](ShellContext& shell) {
            if (!pending->has_value())
                return;
            // Moving out of the optional does not empty it, so the reset is what makes a second
            // acceptance find nothing. It comes before the start, so a repeated answer during that
            // call is covered too.
            DeferredStart start = std::move(**pending);
            pending->reset();
            start_or_defer(shell, desk, std::move(start));
        });
    open_confirm_dialog(ctx, std::move(request));
}

void handle_run_command(ShellContext& ctx, const DeskPtr& desk, int index) {
    MainWindowView* main = live_main(ctx);
    if (main == nullptr || ctx.command_model == nullptr)
        return;
    const CommandRow* found = ctx.command_model->row(index);
    if (found == nullptr || found->kind != int(RowKind::Command))
        return;
    // A copy, because the pointer refers to a row inside the model, which may be replaced while
    // the click is handled.
    const CommandRow row = *found;
    const CommandDescriptor* def = find_command(row.id);
    if (!main->logged_in()) {
        append_log(ctx, not_started_text(row.label));
        return;
    }

    // Comes before the busy check, so a disabled command is explained at once and does not enter
    // the queue.
    if (row.disabled) {
        append_log(ctx, fmt::format("«{}» — {}", row.label, disabled_reason_text(row.reason)));
        return;
    }
    // Wiring is tested here as well, so the click does not depend on the availability pass having
    // marked the row. From here on def is not null.
    if (def == nullptr || !command_wired(*desk, row.id)) {
        append_log(ctx, fmt::format("«{}» — {}", row.label, disabled_reason_text("debug")));
        return;
    }
    // Only commands marked for it wait as clicks. The others go on to their question even while
    // busy, and start_or_defer holds the accepted operation back.
    if (main->busy() && def->queues_while_busy) {
        const bool already = enqueue_command(ctx, index);
        append_log(ctx,
                   fmt::format("«{}» — {}", row.label, already ? "уже в очереди." : QUEUED_TEXT));
        return;
    }
    // The photo source dialog logs its own start line once the source is chosen.
    if (def->start != CommandStart::PhotoSource)
        append_log(ctx, fmt::format("▶ {}", row.label));

    // These three kinds work without an active order, so they are handled before the order check;
    // the rest leave this switch through default.
    switch (def->start) {
        case CommandStart::ChooseCatalog:
            choose_catalog_folder(ctx, desk);
            return;
        case CommandStart::CatalogRestore:
            if (auto catalog = teachers_catalog_dir(ctx, desk))
                start_catalog_restore(ctx, desk, *def, *catalog);
            return;
        case CommandStart::CatalogSync:
            start_catalog_sync(ctx, desk, *def);
            return;
        default:
            break;
    }
    // A table row of any kind handled below must set needs_order, otherwise its click ends here
    // without a message.
    if (!def->needs_order)
        return;
    // A copy of the active order: the steps below and their dialogs keep using this one even if
    // another order is chosen meanwhile.
    const std::optional<ops::ActiveOrder> order = ctx.order_slot->get();
    if (!order) {
        append_log(ctx, NO_ORDER_TEXT);
        return;
    }
    // Before any question or window: a step on an order folder that moved would make it again.
    if (auto refused = desk->options.operations->refusal_before_run(def->op, *order)) {
        append_log(ctx, fmt::format("ОШИБКА: {}", *refused));
        return;
    }
    switch (def->start) {
        case CommandStart::CatalogRefill:
            start_catalog_refill(ctx, desk, *def, *order);
            return;
        case CommandStart::PhotoSource:
            open_photo_source_dialog(ctx, desk, *def, *order);
            return;
        case CommandStart::Confirm:
            start_registry_operation(ctx, desk, *def, *order);
            return;
        case CommandStart::TemplateFile:
            start_template_upload(ctx, desk, *def, *order);
            return;
        case CommandStart::Window:
            // command_wired has already required this entry; the lookup now fetches the opener,
            // which takes over from here without a confirmation by this function.
            if (auto open = desk->window_commands.find(def->id);
                open != desk->window_commands.end())
                open->second(ctx, *order);
            return;
        default:
            return;
    }
}

}  // namespace kev::desktop::commands
