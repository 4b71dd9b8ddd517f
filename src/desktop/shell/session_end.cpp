// What the window does once it has gone back to its login view: nothing waiting starts, and
// the windows that work for the session close. A queued command or an accepted start would
// otherwise open its confirmation over the login card or send paid work on a session the
// service has ended.
#include <string>
#include <vector>

#include <fmt/format.h>

#include "desktop/shell/qml_window.h"
#include "desktop/shell/shell_context.h"
#include "desktop/shell/shell_rules.h"

namespace kev::desktop::shell {

bool signed_in(ShellContext& ctx) {
    MainWindowView* main = live_main(ctx);
    return main != nullptr && main->logged_in();
}

std::string not_started_text(const std::string& title) {
    return fmt::format("«{}» — не запускаю. {}", title, SESSION_ENDED_TEXT);
}

void drop_waiting_commands(ShellContext& ctx) {
    std::vector<std::string> titles;
    for (int index : ctx.command_queue) {
        const CommandRow* row = ctx.command_model ? ctx.command_model->row(index) : nullptr;
        if (row != nullptr)
            titles.push_back(row->label);
    }
    ctx.command_queue.clear();
    if (ctx.hooks.take_deferred_starts) {
        for (std::string& title : ctx.hooks.take_deferred_starts(ctx))
            titles.push_back(std::move(title));
    }
    if (titles.empty())
        return;
    std::string names;
    for (const std::string& title : titles)
        names += fmt::format("{}«{}»", names.empty() ? "" : ", ", title);
    append_log(ctx, fmt::format("Очередь отменена, не запущены: {}. Войдите и запустите их заново.",
                                names));
}

void keep_for_session(ShellContext& ctx, QWindow* window) {
    if (window == nullptr)
        return;
    std::erase_if(ctx.session_windows, [](const QPointer<QWindow>& w) { return w.isNull(); });
    ctx.session_windows.emplace_back(window);
}

void leave_work_area(ShellContext& ctx) {
    if (!on_ui_thread())
        return;
    drop_waiting_commands(ctx);
    // Each window's own close request releases its dialog token, so the login form is not
    // held behind the main window's dialog overlay.
    auto windows = std::move(ctx.session_windows);
    ctx.session_windows.clear();
    for (const QPointer<QWindow>& w : windows) {
        if (w && w->isVisible())
            w->close();
    }
}

}  // namespace kev::desktop::shell
