// A folder's entries with what each is itself, as the listing tells it: the push looks at every
// file of a large catalog, and a file-status call for each one took much of its time.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "util/file_io.h"

namespace kev::ops::catalog {

struct ListedEntry {
    std::filesystem::path path;
    bool plain_file = false;    // a regular file itself, not a link
    bool plain_folder = false;  // a folder itself, not a link
};

// Every listing here passes over the names the program writes a file under before renaming it
// into place (".kev-….tmp"): such a file is never a catalog photo. Catalog runs never overlap
// (the catalog's lock), and a run renames or removes each of its own before it lists that folder
// again, so a regular file of such a name dated before the listing is what a killed run left:
// the listing removes it.

// In name byte order; empty when the folder cannot be listed. Where the file system gives no
// types in its listing, each entry is looked at as plain_file and plain_folder would.
std::vector<ListedEntry> listed_entries(const std::filesystem::path& folder);

// The same for a folder that is itself a folder and not a link to one; nothing when it is not
// (or cannot be listed). One look instead of a file-status call before the listing.
std::optional<std::vector<ListedEntry>> plain_folder_entries(const std::filesystem::path& folder);

// The names of one folder's entries, in name byte order, typed as in ListedEntry.
struct FolderNames {
    struct Entry {
        std::string name;
        bool plain_file = false;
        bool plain_folder = false;
    };
    std::vector<Entry> entries;

    const Entry* find(std::string_view name) const;
    // A regular file written into the folder since its listing.
    void add_file(std::string name);
};

// The folder held open, listed as plain_folder_entries lists a folder; nothing when it cannot
// be read.
std::optional<FolderNames> folder_names(const fileio::FolderHandle& folder);

// Listings by folder path.
using TeacherListings = std::unordered_map<std::string, FolderNames>;

}  // namespace kev::ops::catalog
