/*
 * Decides whether a result name may be written, and clears temporary files left in the result
 * folder. unsafe_result_name looks at the text alone and unusable_result_parents at the disk, so
 * the first has to pass before the second walks the path. Both return a reason, or nothing when
 * the name will do.
 */
#include "ops/layouts/result_names.h"

#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "util/file_io.h"

namespace kev::ops::layouts {

namespace fs = std::filesystem;

namespace {

// An earlier version named its temporary files ".{name}.{16 hex digits}.part".
bool is_old_part_name(std::string_view name) {
    constexpr std::size_t tail = 1 + 16 + 5;  // ".{hex}.part"
    // The length check also keeps the subtraction below from wrapping. The shortest match has 24
    // characters, as in .a.0123456789abcdef.part.
    if (name.size() < 1 + 1 + tail || name.front() != '.' || !name.ends_with(".part"))
        return false;
    const std::size_t dot = name.size() - tail;
    if (name[dot] != '.')
        return false;
    for (std::size_t i = dot + 1; i < dot + 17; ++i) {
        const char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

}  // namespace

std::optional<std::string> unsafe_result_name(const std::string& name) {
    if (name.empty() || name.find('\0') != std::string::npos || name.find(':') != std::string::npos)
        return "недопустимое имя файла";
    // Refuses ".." even inside a part such as a..b. Backslashes are not looked at, so the caller
    // turns them into "/" first.
    if (name.find("..") != std::string::npos || name.front() == '/')
        return "путь ведёт за пределы album\\albumlayouts";
    return std::nullopt;
}

std::optional<std::string> unusable_result_parents(const fs::path& folder,
                                                   const std::string& name) {
    fs::path at = folder;
    const fs::path relative(name);
    for (auto it = relative.begin(); it != relative.end();) {
        const fs::path part = *it;
        // Advancing here shows whether part is the last: for a/b/c.txt, a and a/b are checked and
        // c.txt is not.
        if (++it == relative.end())
            break;  // the file itself
        if (part.empty() || part == ".")
            continue;
        at /= part;
        std::error_code ec;
        // Does not follow links, so a link to a real folder is still seen as a link.
        const auto st = fs::symlink_status(at, ec);
        if (fs::is_symlink(st))
            return fmt::format("папка {} — символическая ссылка", part.string());
        if (ec || !fs::is_directory(st))
            return fmt::format("нет папки {}", part.string());
    }
    return std::nullopt;
}

void remove_leftover_result_files(const fs::path& order_folder) {
    const fs::path folder = order_folder / "album" / "albumlayouts";
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Separate from ec, so a file that cannot be examined or removed does not end the sweep.
        std::error_code type_ec;
        if ((fileio::is_temporary_name(name) || is_old_part_name(name)) &&
            it->symlink_status(type_ec).type() == fs::file_type::regular) {
            std::error_code remove_ec;
            fs::remove(it->path(), remove_ec);
        }
    }
}

}  // namespace kev::ops::layouts
