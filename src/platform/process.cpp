#include "platform/process.h"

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

}  // namespace kev::platform
