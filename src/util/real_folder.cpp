#include "util/real_folder.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include "util/text.h"

namespace kev::fileio {

namespace fs = std::filesystem;

std::optional<std::string> not_a_real_folder(const fs::path& base, const fs::path& dir) {
    fs::path rest = dir.lexically_relative(base);
    fs::path at = base;
    if (rest.empty() || *rest.begin() == "..") {
        at = dir.parent_path();
        rest = dir.filename();
    }
    for (const auto& part : rest) {
        if (part.empty() || part == ".")
            continue;
        at /= part;
        struct stat st {};
        if (::lstat(at.c_str(), &st) != 0)
            return std::nullopt;  // missing from here on: the step makes real folders
        if (!S_ISDIR(st.st_mode))
            return fmt::format("{} — ссылка или файл, а не папка", text::utf8_lossy(at.string()));
    }
    return std::nullopt;
}

}  // namespace kev::fileio
