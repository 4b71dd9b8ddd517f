// The guard that keeps every write of the copy operations inside the order folder, even
// through symbolic links.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "util/result.h"

namespace kev::ops::files {

// Where a write to target really lands once the symbolic links on its way are followed; an
// error when that place is not below root, or is one the copy lists must never write: the
// shoot's originals below root/capturedphotos, the order's descriptor root/album.info and the
// frames kept aside in root/album/jpg.bak and the files set aside in root/album/*.replaced.
Result<std::filesystem::path> write_target_inside(const std::filesystem::path& root,
                                                  const std::filesystem::path& target);

// The refusal text when the real place of a write below real_root is the shoot or album.info.
std::optional<std::string> protected_target(const std::filesystem::path& real_root,
                                            const std::filesystem::path& real_target);

// Whether path (both real) is root or lies below it, part by part.
bool is_below_or_same(const std::filesystem::path& root, const std::filesystem::path& path);

// Creates the folders of dir that are missing when it stays below root, never root itself nor
// its parents (a root gone meanwhile is not made again); the failure, which callers may ignore.
std::error_code create_dirs_inside(const std::filesystem::path& root,
                                   const std::filesystem::path& dir);

}  // namespace kev::ops::files
