#include "platform/qt/desktop_services.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QIcon>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QWindow>

namespace kev::platform {

std::optional<ScreenArea> primary_work_area() {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        return std::nullopt;
    }
    QRect r = screen->availableGeometry();
    qreal s = screen->devicePixelRatio();
    return ScreenArea{int(r.left() * s), int(r.top() * s), int((r.left() + r.width()) * s),
                      int((r.top() + r.height()) * s)};
}

std::optional<std::string> clipboard_text() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (clipboard == nullptr) {
        return std::nullopt;
    }
    QString text = clipboard->text();
    if (text.isNull()) {
        return std::nullopt;
    }
    // Unpaired surrogates become U+FFFD in toUtf8.
    return text.toUtf8().toStdString();
}

bool set_window_owner(QWindow* window, QWindow* owner) {
    if (window == nullptr || owner == nullptr || window == owner ||
        window->transientParent() == owner) {
        return false;
    }
    // An X11 window manager learns the owner from WM_TRANSIENT_FOR, which Qt writes only for
    // dialog-type windows and only when the window is mapped.
    if (window->type() == Qt::Window) {
        window->setFlags((window->flags() & ~Qt::WindowType_Mask) | Qt::Dialog);
    }
    window->setTransientParent(owner);
    return true;
}

void bring_forward(QWindow* window) {
    if (window == nullptr || !window->isVisible()) {
        return;
    }
    window->raise();
    if (!window->flags().testFlag(Qt::WindowDoesNotAcceptFocus)) {
        window->requestActivate();
    }
}

void show_tray_balloon(const std::string& title, const std::string& text) {
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        return;
    }
    // One icon for the whole run, shown only to carry balloons.
    static QSystemTrayIcon* tray = [] {
        auto* icon = new QSystemTrayIcon(QIcon(QStringLiteral(":/Kevrolin/images/logo32.png")));
        icon->setToolTip(QStringLiteral("Kevrolin"));
        icon->show();
        return icon;
    }();
    tray->showMessage(QString::fromStdString(title), QString::fromStdString(text),
                      QSystemTrayIcon::Information, 10000);
}

}  // namespace kev::platform
