// The check every step makes before it moves or writes the studio's files into a folder: a
// link there would lead them out of the order, and a file in its place would take them under
// a wrong name.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace kev::fileio {

// A folder itself, not a link to one (nor anything else, nor missing).
bool is_real_folder(const std::filesystem::path& path);

// "{path} — ссылка или файл, а не папка" for the first part of dir below base (or dir alone
// when it does not lie below base) that exists and is not itself a folder; nothing when every
// such part is a real folder or is still to be made. Links of base itself are not looked at.
std::optional<std::string> not_a_real_folder(const std::filesystem::path& base,
                                             const std::filesystem::path& dir);

// Makes the folders of dir that are missing below base, one level at a time: never base
// itself nor anything above it, so that a folder renamed or unplugged meanwhile is not made
// again, empty, at its old path (then the first level fails with ENOENT). dir must lie below
// base or be base; anything else is EINVAL.
std::error_code make_dirs_below(const std::filesystem::path& base,
                                const std::filesystem::path& dir);

}  // namespace kev::fileio
