// Platform services of the desktop on Qt: the primary screen's work area, the clipboard's
// text, owned windows (transient parent) brought forward, and the tray balloon.
#pragma once

#include <optional>
#include <string>

class QWindow;

namespace kev::platform {

// The primary screen's available area in physical pixels; absent without a screen.
struct ScreenArea {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};
std::optional<ScreenArea> primary_work_area();

// The clipboard's plain text as UTF-8; absent when it holds none.
std::optional<std::string> clipboard_text();

// Makes owner the window's owner (it stays above owner) unless it already is; false when
// nothing changed (no window, same window, already owned). A plain window becomes a dialog.
// Call it before the window is first shown: the window system reads the owner when the window
// appears.
bool set_window_owner(QWindow* window, QWindow* owner);

// Raises a shown window above its siblings and gives it the focus when it takes focus.
void bring_forward(QWindow* window);

// A 10-second balloon in the notification area; does nothing without a system tray.
void show_tray_balloon(const std::string& title, const std::string& text);

}  // namespace kev::platform
