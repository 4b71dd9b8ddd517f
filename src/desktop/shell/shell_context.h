// The desktop shell's state on the UI thread: the main window, the service client, the active
// order, the command model and queue, the kept windows and open dialogs, the progress window,
// and the hooks through which the shell calls the command, order and update areas.
// Everything here is touched on the UI thread only, except the client and the order slot,
// which have locks of their own.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QPointer>
#include <QQmlEngine>
#include <QQuickWindow>

#include "api/records.h"
#include "api/shared_api_client.h"
#include "desktop/shell/active_order_slot.h"
#include "desktop/shell/command_model.h"
#include "desktop/shell/main_window_view.h"
#include "ops/engine/op_task.h"

namespace kev::desktop::shell {

class ProgressModalView;

struct ShellContext : std::enable_shared_from_this<ShellContext> {
    std::filesystem::path base_folder;
    api::SharedApiClient client;
    SharedOrderSlot order_slot = std::make_shared<ActiveOrderSlot>();

    // One engine for every window of the run.
    std::unique_ptr<QQmlEngine> engine;

    // The main window; reach it through live_main(), which checks the thread
    // and that the window still exists.
    std::unique_ptr<MainWindowView> main;

    CommandListModel* command_model = nullptr;  // owned here, deleted before the engine
    std::deque<int> command_queue;              // row indices, no duplicates
    std::optional<api::Tariff> order_tariff;    // of the active order

    std::vector<QPointer<QWindow>> kept_windows;  // weak, in creation order
    std::vector<std::uint32_t> open_dialogs;      // tokens of the dialogs shown
    std::vector<QPointer<QWindow>>
        owned_windows;  // given the main window as owner, last shown last
    // Windows that work for the signed-in session (the order list, the retouch windows):
    // closed when the window goes back to its login view.
    std::vector<QPointer<QWindow>> session_windows;
    std::uint32_t next_dialog_token = 1;

    std::unique_ptr<ProgressModalView> progress;  // reused by every operation

    // Bumped by every sign-in and sign-out, so a sign-out that waits for the client lock never
    // wipes the token of a newer sign-in.
    std::shared_ptr<std::atomic<std::uint64_t>> session_generation =
        std::make_shared<std::atomic<std::uint64_t>>(0);
    bool startup_update_check_done = false;

    // How the shell reaches the command, order and update areas above it (set by install_desk
    // in desktop/desk.cpp; the shell's own tests set single ones). Unset ones do nothing.
    struct Hooks {
        std::function<void(ShellContext&, int index)> run_command;    // handle_run_command
        std::function<void(ShellContext&)> choose_order_folder;       // handle_choose_order_folder
        std::function<void(ShellContext&)> new_order;                 // handle_new_order
        std::function<void(ShellContext&)> check_updates;             // handle_check_updates
        std::function<void(ShellContext&)> check_updates_at_startup;  // once per run
        std::function<void(ShellContext&, const std::filesystem::path&)> activate_order;
        std::function<void(ShellContext&, bool server_down)> apply_command_availability;
        // After an operation ends with the service back: re-check the order's rights.
        std::function<void(ShellContext&, const std::filesystem::path& order_folder)>
            rights_recheck;
        // KEVROLIN_TESTWIN: "tmpl" and "retouch".
        std::function<void(ShellContext&, const ops::ActiveOrder&)> open_album_template_dialog;
        std::function<void(ShellContext&, const ops::ActiveOrder&)> open_retouch_window;
        // The accepted starts still waiting for the running operation: taken out of their
        // queue, their titles returned.
        std::function<std::vector<std::string>(ShellContext&)> take_deferred_starts;
    } hooks;

    ~ShellContext();
};

using ShellPtr = std::shared_ptr<ShellContext>;
using ShellWeak = std::weak_ptr<ShellContext>;

// The main window when the call runs on the UI thread and the window still exists.
MainWindowView* live_main(ShellContext& ctx);
MainWindowView* live_main(const ShellWeak& ctx);

// --- operations log (append_log)
// Appends one entry per line of text, each "%H:%M:%S  line"; keeps the newest 400,000 bytes;
// a text with "сессия истекла" while signed in ends the session in the window.
void append_log(ShellContext& ctx, const std::string& text);

// --- the session in the window
// True while the window shows its work area (signed in), on the UI thread.
bool signed_in(ShellContext& ctx);
// "«{title}» — не запускаю. {SESSION_ENDED_TEXT}": what a start refused without a session logs.
std::string not_started_text(const std::string& title);
// The window has gone back to its login view (an expired session, a sign-out): the queued
// commands and the accepted starts waiting for the running operation are dropped with one
// log line, and the session's windows close. Nothing that is already running is touched.
void leave_work_area(ShellContext& ctx);
// Drops the waiting commands only (leave_work_area's first half).
void drop_waiting_commands(ShellContext& ctx);
// Keeps a window (weakly) for closing when the window leaves its work area.
void keep_for_session(ShellContext& ctx, QWindow* window);

// --- commands
// set_command_status: the status text of the first row with this id.
void set_command_status(ShellContext& ctx, const std::string& id, const std::string& text);
// Keeps the active order's tariff, then recomputes the command availability with the window's
// current service state.
void store_order_rights(ShellContext& ctx, const api::Tariff& tariff);

// The shell a worker's answer is for, while it still shows its main window; else null. A failed
// answer (error set) is logged there as "ОШИБКА: …" (its step named as step_error_text does)
// and gives null as well.
std::shared_ptr<ShellContext> shell_for_answer(const std::weak_ptr<ShellContext>& weak,
                                               const std::string* error,
                                               std::string_view step = {});

// --- operations (the runner and the progress window)
// The progress text, in place of "выполняется…", of an operation that has reported nothing yet
// while a retouch run holds the client.
inline constexpr const char* RETOUCH_WAIT_TEXT =
    "ждёт окончания AI-ретуши: пока она идёт, связь с сервером занята…";

// Marks the window busy, shows the progress window (unless silent), runs task on a worker and
// relays its messages every 150 ms; the Done ends the operation and drains the queue.
void start_operation(ShellContext& ctx, ops::ActiveOrder order, const std::string& title,
                     bool silent, ops::OpTask task);

// --- dialogs
// Keeps a created window (weakly) for release at quit.
void keep_window(ShellContext& ctx, QWindow* window);
// Hides every kept window still alive and empties the list.
void release_kept_windows(ShellContext& ctx);
std::uint32_t register_open_dialog(ShellContext& ctx);
void unregister_open_dialog(ShellContext& ctx, std::uint32_t token);
// MainWindow.dialog_open: true while any dialog is registered.
void refresh_dialog_open_flag(ShellContext& ctx);
// keep_window + register_open_dialog + the close request releasing the token (the window then
// hides and is dropped); returns the token. Neither shows nor places the dialog. With a
// cancelled_title the close request (Esc, the dialog's own cancel, the frame) also logs
// "⛏ «{cancelled_title}»: отменено пользователем.": the dialog went without running anything.
std::uint32_t keep_window_and_show(ShellContext& ctx, QQuickWindow* dialog,
                                   std::string cancelled_title = {});
// Unregisters the token, hides the dialog and drops it.
void close_dialog(ShellContext& ctx, QQuickWindow* dialog, std::uint32_t token);
// Makes the dialog owned by the main window at once, so call it before the dialog is shown;
// 150 ms later centres it over the main window within 92 % of its size.
void schedule_place_dialog(ShellContext& ctx, QQuickWindow* dialog);
void place_dialog(ShellContext& ctx, QQuickWindow* dialog);
void centre_dialog(ShellContext& ctx, QWindow* dialog);
// Gives the window the main window as owner (once); before its first show.
void attach_dialog_owner(ShellContext& ctx, QWindow* window);
// A click on the main window while a dialog blocks it: raises the owned windows still shown,
// the newest on top with the focus.
void bring_dialogs_forward(ShellContext& ctx);

// Confirm-then-act: a ConfirmDialog with the texts, kept, registered, placed and shown.
// on_answer runs after the dialog has been closed, at most once. The frame's close button logs
// "⛏ «{title}»: отменено пользователем." (or runs on_close_button when given) instead.
struct ConfirmRequest {
    std::string title;
    std::string text;
    std::string cancel_text = "Отмена";
    std::string ok_text = "Выполнить";
    std::function<void(bool ok)> on_answer;
    std::function<void()> on_close_button;
};
void open_confirm_dialog(ShellContext& ctx, ConfirmRequest request);
// Logs "⛏ «{title}»: отменено пользователем.".
void log_cancelled(ShellContext& ctx, const std::string& title);
// An on_answer that does nothing once the shell or its main window is gone; otherwise a "no"
// logs the cancellation under title and a "yes" runs on_yes.
std::function<void(bool ok)> answer_or_log_cancel(ShellWeak weak, std::string title,
                                                  std::function<void(ShellContext&)> on_yes);

// The About window (menu "О программе").
void open_about_window(ShellContext& ctx);

// Quitting: hide the kept windows, then end the UI event loop.
void handle_quit(ShellContext& ctx);

}  // namespace kev::desktop::shell
