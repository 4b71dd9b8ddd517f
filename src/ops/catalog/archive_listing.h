// Folder listings of the archive import, each in name byte order. Links are never followed
// into: a link in the archive could lead the import's moves and renames out of it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kev::ops::catalog {

// True when the name's extension (after its last ".", not a leading one) is "jpg" in any case.
bool has_jpg_extension(std::string_view name);
// The name without its last extension.
std::string stem_text(std::string_view name);

// A folder that is not a symbolic link.
bool is_real_folder(const std::filesystem::path& path);

struct NamedPath {
    std::filesystem::path path;
    std::string name;  // invalid UTF-8 replaced
};

// Nothing when the folder cannot be listed.
std::optional<std::vector<NamedPath>> list_named_subfolders(const std::filesystem::path& folder);
// Regular files (no folders, no links) named *.jpg.
std::optional<std::vector<std::filesystem::path>> list_jpg_files(
    const std::filesystem::path& folder);
// Every entry named *.jpg, whatever it is.
std::optional<std::vector<std::filesystem::path>> list_jpg_entries(
    const std::filesystem::path& folder);

}  // namespace kev::ops::catalog
