// File-system steps of the copy operations: whole-file reads, writes under a temporary name,
// and the guard that keeps every write inside the order folder even through symbolic links.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace kev::ops::files {

// Entries of a folder sorted by their name bytes; an unreadable folder gives an error.
Result<std::vector<std::filesystem::path>> sorted_entries(const std::filesystem::path& dir);

Result<std::string> read_file_bytes(const std::filesystem::path& path);

// Writes bytes to target + tmp_suffix, then renames that over target. The temporary file is
// created fresh (an old one, or a link in its place, is removed first) and removed on failure.
Status write_with_tmp_suffix(const std::filesystem::path& target, std::string_view bytes,
                             const std::string& tmp_suffix = ".tmp");

// Copies src to target through a temporary file next to target, carrying the modification
// time over; an existing target is replaced.
Status copy_file_replacing(const std::filesystem::path& src, const std::filesystem::path& target);

// Where a write to target really lands once the symbolic links on its way are followed; an
// error when that place is not below root.
Result<std::filesystem::path> write_target_inside(const std::filesystem::path& root,
                                                  const std::filesystem::path& target);

// Creates dir with its parents when it stays below root; failures are ignored.
void create_dirs_inside(const std::filesystem::path& root, const std::filesystem::path& dir);

}  // namespace kev::ops::files
