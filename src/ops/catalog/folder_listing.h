// A folder's entries with what each is itself, as the listing tells it: the push looks at every
// file of a large catalog, and a file-status call for each one took much of its time.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

namespace kev::ops::catalog {

struct ListedEntry {
    std::filesystem::path path;
    bool plain_file = false;    // a regular file itself, not a link
    bool plain_folder = false;  // a folder itself, not a link
};

// In name byte order; empty when the folder cannot be listed. Where the file system gives no
// types in its listing, each entry is looked at as plain_file and plain_folder would.
std::vector<ListedEntry> listed_entries(const std::filesystem::path& folder);

// The same for a folder that is itself a folder and not a link to one; nothing when it is not
// (or cannot be listed). One look instead of a file-status call before the listing.
std::optional<std::vector<ListedEntry>> plain_folder_entries(const std::filesystem::path& folder);

}  // namespace kev::ops::catalog
