// Files a duplicate rule takes out of a teacher folder. Only a copy that holds the very bytes of
// a file that stays is deleted; any other (an edited copy, a smaller original a larger version
// replaces) is moved into the catalog root's set-aside folder, so that nothing the studio made
// is destroyed.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "util/result.h"

namespace kev::ops::catalog {

// Whether the two paths are two different regular files with the same bytes.
bool same_bytes(const std::filesystem::path& a, const std::filesystem::path& b);

// Takes file out of its folder: deleted when it holds the bytes of stays (a deletion that fails
// is not reported, the copy is a copy), else moved to its set-aside place, or deleted when a
// place of its name there already holds its very bytes. The result is where the file (or its
// bytes) now lies, nothing when it was deleted as a copy of stays; an error ("перенос {path}:
// {cause}") when it could not be moved, the file then staying where it was.
Result<std::optional<std::filesystem::path>, std::string> take_out_duplicate(
    const std::filesystem::path& root, const std::filesystem::path& file,
    const std::filesystem::path& stays);

}  // namespace kev::ops::catalog
