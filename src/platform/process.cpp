/*
 * Finds the folder the program runs from and judges from the environment whether a window could be
 * opened. base_dir passes the /proc/self/exe link through base_dir_for, which works on the path
 * alone and does not ask the system. The console functions have nothing to do here.
 */
#include "platform/process.h"

#include <cstdlib>
#include <string_view>
#include <system_error>

namespace kev::platform {

std::optional<std::filesystem::path> executable_path() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || p.empty())
        return std::nullopt;
    return p;
}

std::filesystem::path base_dir_for(const std::optional<std::filesystem::path>& exe) {
    if (!exe)
        return {};  // "." has no parent: the empty path
    auto parent = exe->parent_path();
    // A bare name such as "app" has an empty parent and "/" is its own parent; both give ".".
    if (parent.empty() || parent == *exe)
        return ".";
    return parent;
}

std::filesystem::path base_dir() {
    return base_dir_for(executable_path());
}

void set_console_utf8() {}
bool attach_parent_console() {
    return true;
}
void hide_console_window() {}

namespace {

bool env_set(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0';
}

}  // namespace

bool display_available() {
    const bool x11 = env_set("DISPLAY");
    const bool wayland = env_set("WAYLAND_DISPLAY");
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform == nullptr || *platform == '\0')
        return x11 || wayland;
    // "wayland;xcb" lists fallbacks; "xcb:option" adds options to a name.
    std::string_view names(platform);
    // With "wayland;xcb:opt" and only DISPLAY set, "wayland" fails, then "xcb:opt" is cut to "xcb"
    // and gives true.
    while (!names.empty()) {
        const auto end = names.find(';');
        std::string_view name = names.substr(0, end);
        name = name.substr(0, name.find(':'));
        if (name == "xcb") {
            if (x11)
                return true;
        } else if (name.starts_with("wayland")) {
            if (wayland)
                return true;
        } else if (!name.empty()) {
            // An empty entry, as in ";xcb", is skipped; it does not count as a platform that needs
            // no display.
            return true;
        }
        names = end == std::string_view::npos ? std::string_view() : names.substr(end + 1);
    }
    return false;
}

}  // namespace kev::platform
