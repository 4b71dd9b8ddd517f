/*
 * Tears the shell down, guards access to the main window and writes the operations log, where an
 * expired session is noticed. live_main gives null off the UI thread or once the window is gone,
 * so callers return early or use a default. A worker's failure passes through shell_for_answer to
 * append_log; text with the expiry mark brings back the login view, and leave_work_area then drops
 * the waiting work.
 */
#include "desktop/shell/shell_context.h"

#include <ctime>

#include <fmt/format.h>

#include "desktop/shell/dialog_views.h"
#include "desktop/shell/qml_window.h"
#include "desktop/shell/shell_rules.h"
#include "util/shown_text.h"

namespace kev::desktop::shell {

ShellContext::~ShellContext() {
    // Windows go before the engine that built them.
    progress.reset();
    main.reset();
    for (auto& w : kept_windows) {
        // A QPointer turns null when its window is destroyed elsewhere, so deleting an entry that
        // is already gone does nothing.
        delete w.data();
    }
    kept_windows.clear();
    delete command_model;
    engine.reset();
}

MainWindowView* live_main(ShellContext& ctx) {
    if (!on_ui_thread() || !ctx.main || !ctx.main->alive()) {
        return nullptr;
    }
    return ctx.main.get();
}

MainWindowView* live_main(const ShellWeak& weak) {
    auto ctx = weak.lock();
    return ctx ? live_main(*ctx) : nullptr;
}

namespace {

std::string local_time_hms() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char buf[16];
    std::strftime(buf, sizeof buf, "%H:%M:%S", &tm);
    return buf;
}

}  // namespace

void append_log(ShellContext& ctx, const std::string& text) {
    MainWindowView* main = live_main(ctx);
    if (main == nullptr) {
        return;
    }
    const std::string time = local_time_hms();
    const std::string shown = text::shown_text(text);
    main->edit_log([&](std::string& log) { append_log_entries_to(log, shown, time); });
    if (text.find(SESSION_EXPIRED_MARK) != std::string::npos && main->logged_in()) {
        // Cleared before the calls below, because append_log runs again from here and from
        // leave_work_area: with the flag down, even a text carrying the mark cannot enter this
        // branch twice.
        main->set_logged_in(false);
        // The log is hidden behind the login view: the form says why it is back.
        main->set_login_error(SESSION_ENDED_TEXT);
        append_log(ctx, SESSION_ENDED_TEXT);
        leave_work_area(ctx);
    }
}

void set_command_status(ShellContext& ctx, const std::string& id, const std::string& text) {
    if (ctx.command_model == nullptr) {
        return;
    }
    for (int i = 0; i < ctx.command_model->size(); ++i) {
        const CommandRow* row = ctx.command_model->row(i);
        if (row->id == id) {
            CommandRow copy = *row;
            copy.status = text;
            ctx.command_model->set_row(i, std::move(copy));
            return;
        }
    }
}

void store_order_rights(ShellContext& ctx, const api::Tariff& tariff) {
    ctx.order_tariff = tariff;
    MainWindowView* main = live_main(ctx);
    // Without a live window the service counts as up, so availability is still recomputed from the
    // new tariff.
    if (ctx.hooks.apply_command_availability)
        ctx.hooks.apply_command_availability(ctx, main != nullptr && main->server_down());
}

std::shared_ptr<ShellContext> shell_for_answer(const std::weak_ptr<ShellContext>& weak,
                                               const std::string* error, std::string_view step) {
    auto ctx = weak.lock();
    if (!ctx || live_main(*ctx) == nullptr)
        return nullptr;
    if (error != nullptr) {
        append_log(*ctx, fmt::format("ОШИБКА: {}", step_error_text(step, *error)));
        return nullptr;
    }
    return ctx;
}

}  // namespace kev::desktop::shell
