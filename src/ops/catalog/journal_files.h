// How the journal splits over its files, and their writing: each city folder's file (in dir
// order) holds the entries of its city, the root file the city list and everything else.
// Internal to the catalog library.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ops/catalog/journal.h"
#include "util/json/pretty_writer.h"

namespace kev::ops::catalog {

class JournalLayout {
  public:
    // Looks at the disk once: a city gets a file only when its folder exists.
    JournalLayout(const std::filesystem::path& root, const std::vector<CityDir>& cities);

    std::size_t file_count() const { return files_.size() + 1; }
    // The last index; the ones before it are the city files in dir order.
    std::size_t root_file() const { return files_.size(); }
    const CityDir& city_of(std::size_t file) const { return *files_[file].second; }
    std::filesystem::path path_of(std::size_t file) const;
    const std::filesystem::path& root() const { return root_; }

    // The file of a photo entry: by its city id when a city with a folder name has it, else by
    // the first component of its path below the root.
    std::size_t photo_file(std::uint64_t city_id, std::string_view file) const;
    // The file of a removed-file entry, by its path.
    std::size_t deleted_file(std::string_view file) const;

  private:
    std::size_t file_of_dir(std::string_view dir) const;

    const std::filesystem::path& root_;
    // Dir and the city written into its file (the last city of that dir), in dir order.
    std::vector<std::pair<std::string_view, const CityDir*>> files_;
    // The first city with a folder name for each id.
    std::unordered_map<std::uint64_t, const CityDir*> city_by_id_;
};

using kev::json::PrettyWriter;

// Writes the members of the "photos" object of one file.
using JournalPhotoMembers = std::function<void(std::size_t file, PrettyWriter& w)>;

// Writes every file of the layout (the city files, then the root file) that wanted names (all
// without it; with keep_unchanged, a file whose text differs from the one on disk only in its
// stamp is left as it is), each under a temporary name, flushed and renamed, a batch at a time; the
// first failed write ends it with its error.
Result<void, std::string> write_journal_files(const JournalLayout& layout, std::uint64_t updated,
                                              const std::vector<CityDir>& cities,
                                              const std::vector<DeletedEntry>& deleted,
                                              const JournalPhotoMembers& photos,
                                              const std::vector<bool>* wanted = nullptr,
                                              const JournalRootExtras* extras = nullptr,
                                              bool keep_unchanged = false);

// The current second, as the journal's "updated" stamp.
std::uint64_t journal_now_seconds();

}  // namespace kev::ops::catalog
