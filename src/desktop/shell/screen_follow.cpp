// The windows follow the screen: when its work area changes (a projector plugged in, a
// laptop undocked) the main window is fitted into it again and every dialog still shown is
// put back over it, so no button is left beyond the screen's edge.
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QWindow>

#include "desktop/shell/qml_window.h"
#include "desktop/shell/shell_context.h"
#include "desktop/shell/startup.h"

namespace kev::desktop::shell {

void fit_open_windows(ShellContext& ctx) {
    if (live_main(ctx) == nullptr)
        return;
    fit_main_window_to_work_area(ctx);
    // A copy: placing a dialog may reorder the owned windows.
    const std::vector<QPointer<QWindow>> owned = ctx.owned_windows;
    for (const QPointer<QWindow>& w : owned) {
        if (w && w->isVisible())
            centre_dialog(ctx, w.data());
    }
}

void follow_screen_changes(ShellContext& ctx) {
    MainWindowView* main = live_main(ctx);
    if (main == nullptr || qGuiApp == nullptr)
        return;
    QWindow* context = main->window();
    ShellWeak weak = ctx.weak_from_this();
    const auto refit = [weak] {
        if (auto c = weak.lock())
            fit_open_windows(*c);
    };
    const auto watch = [context, refit](QScreen* screen) {
        if (screen != nullptr)
            QObject::connect(screen, &QScreen::availableGeometryChanged, context, refit);
    };
    watch(QGuiApplication::primaryScreen());
    QObject::connect(qGuiApp, &QGuiApplication::primaryScreenChanged, context,
                     [watch, refit](QScreen* screen) {
                         watch(screen);
                         refit();
                     });
}

}  // namespace kev::desktop::shell
