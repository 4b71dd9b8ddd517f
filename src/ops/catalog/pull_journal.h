// The journal as a pull keeps it: the entries read from the disk that the pull will not replace,
// as records, and the ones it makes, packed. The entries of the photos the service lists are
// replaced by every pull, so they are not even kept while it runs. Internal to the catalog
// library.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "ops/catalog/journal.h"
#include "ops/catalog/packed_photos.h"

namespace kev::ops::catalog {

class PullJournal {
  public:
    // The journal of root without the entries of the photo ids listed (in ascending order).
    PullJournal(const std::filesystem::path& root, const std::vector<std::uint64_t>& replaced);

    std::vector<CityDir>& cities() { return kept_.cities; }
    // Whether the journal read held an entry of this listed photo: the catalog knew it before.
    bool had_entry(std::uint64_t id_photo) const {
        return std::binary_search(had_.begin(), had_.end(), id_photo);
    }
    Journal& kept() { return kept_; }
    // The entry of a listed photo (a later one for the same id replaces it).
    void set(std::uint64_t id, const PhotoEntryView& entry) { made_.add(id, entry); }
    // Drops the kept entry under key.
    void erase(std::string_view key);
    // As write_catalog_journal would write the journal with every entry in it.
    Result<void, std::string> write(const std::filesystem::path& root);

  private:
    Journal kept_;
    PackedPhotos made_;
    std::vector<std::uint64_t> had_;  // ascending
};

// Whether key is the decimal text of one of ids (ascending), as the journal writes an id.
bool is_key_of(std::string_view key, const std::vector<std::uint64_t>& ids);

}  // namespace kev::ops::catalog
