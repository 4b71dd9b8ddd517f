// Kept windows, open-dialog tokens, placement over the main window, and quitting.
#include <algorithm>

#include <QCoreApplication>
#include <QTimer>

#include "desktop/shell/qml_window.h"
#include "desktop/shell/shell_context.h"
#include "desktop/shell/shell_rules.h"
#include "platform/qt/desktop_services.h"

namespace kev::desktop::shell {

void keep_window(ShellContext& ctx, QWindow* window) {
    if (window != nullptr) {
        ctx.kept_windows.emplace_back(window);
    }
}

void release_kept_windows(ShellContext& ctx) {
    auto entries = std::move(ctx.kept_windows);
    ctx.kept_windows.clear();
    if (!on_ui_thread()) {
        return;
    }
    for (auto& w : entries) {
        if (w) {
            w->hide();
        }
    }
}

void refresh_dialog_open_flag(ShellContext& ctx) {
    if (MainWindowView* main = live_main(ctx)) {
        main->set_dialog_open(!ctx.open_dialogs.empty());
    }
}

std::uint32_t register_open_dialog(ShellContext& ctx) {
    std::uint32_t token = ctx.next_dialog_token++;
    ctx.open_dialogs.push_back(token);
    refresh_dialog_open_flag(ctx);
    return token;
}

void unregister_open_dialog(ShellContext& ctx, std::uint32_t token) {
    for (auto it = ctx.open_dialogs.begin(); it != ctx.open_dialogs.end(); ++it) {
        if (*it == token) {
            ctx.open_dialogs.erase(it);
            break;
        }
    }
    refresh_dialog_open_flag(ctx);
}

namespace {

// A hidden dialog that nobody holds ends; the kept entry then finds it gone.
void drop_later(QWindow* window) {
    if (window != nullptr) {
        window->deleteLater();
    }
}

}  // namespace

std::uint32_t keep_window_and_show(ShellContext& ctx, QQuickWindow* dialog,
                                   std::string cancelled_title) {
    keep_window(ctx, dialog);
    std::uint32_t token = register_open_dialog(ctx);
    ShellWeak weak = ctx.weak_from_this();
    QPointer<QQuickWindow> guard(dialog);
    on_close_request(dialog, [weak, token, guard, title = std::move(cancelled_title)] {
        auto c = weak.lock();
        if (c) {
            unregister_open_dialog(*c, token);
        }
        drop_later(guard.data());
        if (c && !title.empty() && live_main(*c) != nullptr) {
            log_cancelled(*c, title);
        }
    });
    return token;
}

void close_dialog(ShellContext& ctx, QQuickWindow* dialog, std::uint32_t token) {
    unregister_open_dialog(ctx, token);
    if (dialog != nullptr && on_ui_thread()) {
        dialog->hide();
        drop_later(dialog);
    }
}

void centre_dialog(ShellContext& ctx, QWindow* dialog) {
    if (dialog == nullptr) {
        return;
    }
    qreal ds = dialog->devicePixelRatio();
    int w = int(dialog->width() * ds);
    int h = int(dialog->height() * ds);
    IntRect ref{0, 0, 1920, 1080};
    if (MainWindowView* main = live_main(ctx)) {
        QWindow* m = main->window();
        qreal s = m->devicePixelRatio();
        ref = {int(m->x() * s), int(m->y() * s), int(m->width() * s), int(m->height() * s)};
    } else if (auto area = platform::primary_work_area(); area && area->right >= 101) {
        ref = {area->left, area->top, area->right - area->left, area->bottom - area->top};
    }
    auto placed = dialog_placement(w, h, ref);
    if (!placed) {
        return;
    }
    if (auto area = platform::primary_work_area();
        area && area->right > area->left && area->bottom > area->top) {
        placed = keep_within(*placed, {area->left, area->top, area->right, area->bottom});
    }
    if (placed->w != w || placed->h != h) {
        dialog->resize(int(placed->w / ds), int(placed->h / ds));
    }
    dialog->setPosition(int(placed->x / ds), int(placed->y / ds));
}

void attach_dialog_owner(ShellContext& ctx, QWindow* window) {
    MainWindowView* main = live_main(ctx);
    if (main == nullptr || window == nullptr || window == main->window()) {
        return;
    }
    platform::set_window_owner(window, main->window());
    // Kept in the order they were last shown, without the windows gone since: a window shown
    // again (the progress window is reused) is the newest, and the one that blocks.
    std::erase_if(ctx.owned_windows,
                  [window](const QPointer<QWindow>& w) { return w.isNull() || w == window; });
    ctx.owned_windows.emplace_back(window);
}

void bring_dialogs_forward(ShellContext& ctx) {
    if (!on_ui_thread()) {
        return;
    }
    // In the order they were last shown, so the newest ends on top and holds the focus.
    for (const QPointer<QWindow>& w : ctx.owned_windows) {
        platform::bring_forward(w.data());
    }
}

void place_dialog(ShellContext& ctx, QQuickWindow* dialog) {
    if (dialog == nullptr || !on_ui_thread()) {
        return;
    }
    centre_dialog(ctx, dialog);
    // A dialog owned since it was shown keeps its place among the owned windows: placing it
    // later must not make it the newest, above a window shown after it.
    const bool owned = std::any_of(ctx.owned_windows.begin(), ctx.owned_windows.end(),
                                   [dialog](const QPointer<QWindow>& w) { return w == dialog; });
    if (!owned) {
        attach_dialog_owner(ctx, dialog);
    }
}

void schedule_place_dialog(ShellContext& ctx, QQuickWindow* dialog) {
    if (dialog == nullptr || QCoreApplication::instance() == nullptr) {
        return;
    }
    // The owner cannot wait for the placement: a window manager reads it when the dialog first
    // appears, and a dialog shown without one may open, or fall, behind the main window.
    attach_dialog_owner(ctx, dialog);
    ShellWeak weak = ctx.weak_from_this();
    QPointer<QQuickWindow> guard(dialog);
    QTimer::singleShot(150, dialog, [weak, guard] {
        auto c = weak.lock();
        if (c && guard) {
            place_dialog(*c, guard.data());
        }
    });
}

void handle_quit(ShellContext& ctx) {
    release_kept_windows(ctx);
    QCoreApplication::quit();
}

}  // namespace kev::desktop::shell
