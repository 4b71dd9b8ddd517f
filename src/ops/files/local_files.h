// The guard that keeps every write of the copy operations inside the order folder, even
// through symbolic links.
#pragma once

#include <filesystem>

#include "util/result.h"

namespace kev::ops::files {

// Where a write to target really lands once the symbolic links on its way are followed; an
// error when that place is not below root.
Result<std::filesystem::path> write_target_inside(const std::filesystem::path& root,
                                                  const std::filesystem::path& target);

// Creates dir with its parents when it stays below root; failures are ignored.
void create_dirs_inside(const std::filesystem::path& root, const std::filesystem::path& dir);

}  // namespace kev::ops::files
