// Helpers that turn the service's copy-list entries (paths written on another machine, with
// "\" or "/", wildcard last parts and target names whose extension may differ from the real
// file's) into local paths and files.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace kev::ops::files {

// base joined with the service's relative path part by part. Refused (absent) when a ".."
// climbs above base, or a part holds NUL, a ":" (drive designator) or would otherwise be
// taken as rooted; so the result always lies inside base.
std::optional<std::filesystem::path> join_server_path(const std::filesystem::path& base,
                                                      std::string_view rel);

// The existing paths a source path stands for: the path itself when it has no "*" (and
// exists), else the entries of its folder whose names match its last part, sorted by name
// bytes; a file under a temporary name (a copy not finished) never matches. Never an error:
// anything unreadable gives fewer or no paths.
std::vector<std::filesystem::path> expand_source_glob(const std::filesystem::path& source);

// Whole-name match of "*" (any run) and "?" (one character), other characters compared by
// their full lower-case forms. Iterative: at most pattern × name steps, whatever the pattern.
bool glob_match(std::string_view pattern, std::string_view name);

// The file to copy source to for the list's destination: the destination with its last
// extension replaced by the source's own (kept as it is when the source has none).
std::filesystem::path copy_target_path(const std::filesystem::path& source,
                                       const std::filesystem::path& destination);

// The destination with its last extension set to ext (without the dot).
std::filesystem::path with_extension(const std::filesystem::path& destination,
                                     const std::string& ext);

// Copies one file over an existing target and carries the modification time over (best
// effort); only the copy itself can fail.
Status copy_file_keep_mtime(const std::filesystem::path& source,
                            const std::filesystem::path& target);

}  // namespace kev::ops::files
