// Process start-up facilities: the executable's path, the base folder and the console.
#pragma once

#include <filesystem>
#include <optional>

namespace kev::platform {

// Full path of the running executable (/proc/self/exe); absent when it cannot be read.
std::optional<std::filesystem::path> executable_path();

// The base folder for an executable path: the path without its last component. An unknown
// path gives the empty path (state files then resolve against the working directory); a path
// without a parent folder gives ".".
std::filesystem::path base_dir_for(const std::optional<std::filesystem::path>& exe);
// base_dir_for(executable_path()).
std::filesystem::path base_dir();

// Console preparation. Windows sets UTF-8 output and attaches to or hides the console;
// on Linux the terminal is already UTF-8, so these do nothing.
void set_console_utf8();
bool attach_parent_console();
void hide_console_window();

// Whether the desktop has a screen to open its windows on: QT_QPA_PLATFORM names a platform
// that needs none (offscreen, minimal, vnc, linuxfb, eglfs) or one this test cannot judge, or
// the display it needs is named (DISPLAY for xcb, WAYLAND_DISPLAY for wayland, either when
// QT_QPA_PLATFORM is unset).
bool display_available();

}  // namespace kev::platform
