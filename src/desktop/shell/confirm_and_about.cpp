// The confirm dialog before an action, and the About window.
#include <fmt/format.h>

#include "desktop/shell/dialog_views.h"
#include "desktop/shell/qml_window.h"
#include "desktop/shell/shell_context.h"
#include "util/version.h"

namespace kev::desktop::shell {

// The answer arrives later through the request's callbacks, since this returns as soon as the
// dialog is visible. Without a live main window or an engine nothing opens and neither callback
// runs.
void open_confirm_dialog(ShellContext& ctx, ConfirmRequest request) {
    if (live_main(ctx) == nullptr || !ctx.engine) {
        return;
    }
    auto created = ConfirmDialogView::create(*ctx.engine);
    if (!created) {
        fatal_stop("окно подтверждения не создалось");
    }
    ConfirmDialogView view = *created;
    QQuickWindow* dialog = view.window();
    // This call only keeps the window, registers its token and sets a close handler; the dialog
    // appears at show() below.
    std::uint32_t token = keep_window_and_show(ctx, dialog);
    view.set_title(request.title);
    view.set_text(request.text);
    view.set_cancel_text(request.cancel_text);
    view.set_ok_text(request.ok_text);

    ShellWeak weak = ctx.weak_from_this();
    QPointer<QQuickWindow> guard(dialog);
    // The frame's close button: release the token and report the cancellation.
    on_close_request(
        dialog, [weak, token, guard, title = request.title, on_close = request.on_close_button] {
            auto c = weak.lock();
            if (c) {
                unregister_open_dialog(*c, token);
            }
            // Deletion waits for the event loop, because this runs while the window is still
            // handling its own close.
            if (guard) {
                guard->deleteLater();
            }
            if (c && live_main(*c) != nullptr) {
                // A given on_close_button takes the place of the log line; it does not add to it.
                if (on_close) {
                    on_close();
                } else {
                    log_cancelled(*c, title);
                }
            }
        });
    // One answer at most: the dialog is closed before the answer is acted on.
    auto answered = std::make_shared<bool>(false);
    view.on_answered([weak, token, guard, answered, on_answer = request.on_answer](bool ok) {
        auto c = weak.lock();
        // The flag sits behind a shared pointer, so copies of this handler see the same one: of
        // two quick clicks on OK only the first reaches on_answer.
        if (!c || *answered) {
            return;
        }
        *answered = true;
        if (guard) {
            close_dialog(*c, guard.data(), token);
        }
        if (live_main(*c) == nullptr) {
            return;
        }
        if (on_answer) {
            on_answer(ok);
        }
    });
    // Must come before show(): it sets the owner at once and moves the dialog 150 ms later.
    schedule_place_dialog(ctx, dialog);
    dialog->show();
    if (!dialog->isVisible()) {
        fatal_stop("окно подтверждения не показалось");
    }
}

void log_cancelled(ShellContext& ctx, const std::string& title) {
    append_log(ctx, fmt::format("⛏ «{}»: отменено пользователем.", title));
}

// Builds a handler that fits ConfirmRequest::on_answer. A "no" logs the cancellation; a "yes" runs
// on_yes only if the session is still signed in at that moment. on_yes is called unchecked, so it
// must not be empty.
std::function<void(bool ok)> answer_or_log_cancel(ShellWeak weak, std::string title,
                                                  std::function<void(ShellContext&)> on_yes) {
    return [weak = std::move(weak), title = std::move(title), on_yes = std::move(on_yes)](bool ok) {
        auto c = weak.lock();
        if (!c || live_main(*c) == nullptr)
            return;
        if (!ok) {
            log_cancelled(*c, title);
            return;
        }
        // A confirmation asked before the session ended starts nothing after it.
        if (!signed_in(*c)) {
            append_log(*c, not_started_text(title));
            return;
        }
        on_yes(*c);
    };
}

void open_about_window(ShellContext& ctx) {
    if (live_main(ctx) == nullptr || !ctx.engine) {
        return;
    }
    auto created = AboutWindowView::create(*ctx.engine);
    if (!created) {
        fatal_stop("окно «О программе» не создалось");
    }
    AboutWindowView view = *created;
    QQuickWindow* window = view.window();
    std::uint32_t token = keep_window_and_show(ctx, window);
    view.set_version(PROGRAM_VERSION);
    // The host is set only when a client exists and its site_base gives an origin; otherwise the
    // window opens without this step.
    if (ctx.client && ctx.client->client) {
        // A sign-in may be reading kevrolin.json again meanwhile.
        if (auto origin = http::origin_of(ctx.client->client->settings_copy().config.site_base)) {
            view.set_site_host(origin->host);
        }
    }
    schedule_place_dialog(ctx, window);
    ShellWeak weak = ctx.weak_from_this();
    QPointer<QQuickWindow> guard(window);
    view.on_close([weak, token, guard] {
        auto c = weak.lock();
        // The thread is checked before close_dialog, which off the UI thread would release the
        // token yet leave the window showing.
        if (c && guard && on_ui_thread()) {
            close_dialog(*c, guard.data(), token);
        }
    });
    window->show();
    if (!window->isVisible()) {
        fatal_stop("окно «О программе» не показалось");
    }
}

}  // namespace kev::desktop::shell
