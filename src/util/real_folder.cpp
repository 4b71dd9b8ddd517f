/*
 * Walks a path part by part below a base folder, either to find the first part that is a link or a
 * file, or to make the parts that are missing. The check uses lstat and so sees a link itself,
 * while the making ends with stat and so accepts a link to a folder.
 */
#include "util/real_folder.h"

#include <sys/stat.h>

#include <cerrno>

#include <fmt/format.h>

#include "util/text.h"

namespace kev::fileio {

namespace fs = std::filesystem;

std::optional<std::string> not_a_real_folder(const fs::path& base, const fs::path& dir) {
    fs::path rest = dir.lexically_relative(base);
    fs::path at = base;
    if (rest.empty() || *rest.begin() == "..") {
        // dir lies outside base, so only its last part is looked at, below its own parent.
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

std::error_code make_dirs_below(const fs::path& base, const fs::path& dir) {
    fs::path root = base.empty() ? fs::path(".") : base.lexically_normal();
    // "a/b/" becomes "a/b"; the root "/" has no relative path and stays.
    if (!root.has_filename() && root.has_relative_path())
        root = root.parent_path();  // spelled with a trailing separator
    const fs::path rest = dir.lexically_normal().lexically_relative(root);
    if (rest.empty() || *rest.begin() == "..")
        return std::make_error_code(std::errc::invalid_argument);
    fs::path at = root;
    for (const auto& part : rest) {
        if (part.empty() || part == ".")
            continue;
        at /= part;
        // EEXIST passes for a file too: a deeper mkdir then fails with ENOTDIR, and the last part
        // is checked below.
        if (::mkdir(at.c_str(), 0777) != 0 && errno != EEXIST)
            return {errno, std::system_category()};
    }
    struct stat st {};
    if (::stat(at.c_str(), &st) != 0)
        return {errno, std::system_category()};
    if (!S_ISDIR(st.st_mode))
        return std::make_error_code(std::errc::not_a_directory);
    return {};
}

bool is_real_folder(const std::filesystem::path& path) {
    // On an error the status is not a directory's, so the answer is false.
    std::error_code ec;
    return std::filesystem::is_directory(std::filesystem::symlink_status(path, ec));
}

}  // namespace kev::fileio
