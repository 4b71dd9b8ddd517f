// The check every step makes before it moves or writes the studio's files into a folder: a
// link there would lead them out of the order, and a file in its place would take them under
// a wrong name.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace kev::fileio {

// "{path} — ссылка или файл, а не папка" for the first part of dir below base (or dir alone
// when it does not lie below base) that exists and is not itself a folder; nothing when every
// such part is a real folder or is still to be made. Links of base itself are not looked at.
std::optional<std::string> not_a_real_folder(const std::filesystem::path& base,
                                             const std::filesystem::path& dir);

}  // namespace kev::fileio
