// Moving a file or folder to a new name in the same file system without ever replacing what
// already lies there: the check and the move are one step, so no other writer can slip in.
#pragma once

#include <filesystem>
#include <system_error>

namespace kev::platform {

// Renames from to to; fails with EEXIST (file_exists) when to exists, whatever it is.
std::error_code move_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace kev::platform
