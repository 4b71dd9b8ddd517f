// The duplicate test of the catalog push: a new photo file against every fingerprinted photo
// of the journal. The journal's hash texts are parsed once into an index, so a push of
// thousands of new files over a large journal costs only bit comparisons.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ops/catalog/journal.h"
#include "ops/photos/image_hashes.h"

namespace kev::ops::catalog {

// DCT hashes (ihash, 256 bits; ph64, 64 bits) match below this Hamming distance.
inline constexpr unsigned CATALOG_DUP_DISTANCE = 9;
// Difference hashes (dhash, 256 bits) match below this Hamming distance.
inline constexpr unsigned CATALOG_DHASH_DUP_DISTANCE = 11;
// The archive import's own rule: ihash alone, below this distance.
inline constexpr unsigned ARCHIVE_IHASH_DUP_DISTANCE = 7;

// A hash text read as bytes: white space trimmed at both ends, an even number of hex digits, at
// most 64 (no hash of ours is longer, so a longer text can never match a file's). Empty or
// unreadable texts give nothing: they are no evidence of sameness.
struct HashBits {
    std::array<std::uint64_t, 4> words{};  // big-endian bytes packed, the tail zero
    std::size_t bytes = 0;
};
std::optional<HashBits> read_hash_bits(std::string_view text);

// One photo's fingerprints in comparable form.
struct PhotoPrint {
    std::string md5;
    std::optional<HashBits> ihash;  // exactly 32 bytes, else nothing
    std::optional<HashBits> ph64;
    std::optional<HashBits> dhash;
};
PhotoPrint photo_print(std::string_view md5, std::string_view ihash, std::string_view ph64,
                       std::string_view dhash);
PhotoPrint photo_print(const photos::ImageHashes& hashes);
PhotoPrint photo_print(const JournalPhoto& photo);

// Equal non-empty md5; or ph64 below CATALOG_DUP_DISTANCE together with dhash below
// CATALOG_DHASH_DUP_DISTANCE; or ihash below CATALOG_DUP_DISTANCE.
bool prints_match(const PhotoPrint& a, const PhotoPrint& b);

// The journal's photos in key order (byte order), parsed once.
class JournalPhotoIndex {
  public:
    JournalPhotoIndex() = default;
    explicit JournalPhotoIndex(const JournalPhotos& photos);

    // Takes the entry out, as its photo left the journal.
    void forget(std::string_view key);

    // The key of the first journal photo matching the file, skipping entries that record the
    // file's own path and the file's own key, when it has one (a file is never a duplicate of
    // itself).
    std::optional<std::string> first_match(const photos::ImageHashes& file,
                                           std::string_view own_path,
                                           std::string_view own_key = {}) const;
    std::optional<std::string> first_match(const PhotoPrint& file, std::string_view own_path,
                                           std::string_view own_key = {}) const;

  private:
    struct Entry {
        std::string key;
        std::string file;
        PhotoPrint print;
        bool gone = false;
    };
    std::vector<Entry> entries_;
};

// The archive import's test: both ihash texts are 64 hex digits and lie below
// ARCHIVE_IHASH_DUP_DISTANCE.
bool archive_ihash_match(std::string_view a, std::string_view b);

}  // namespace kev::ops::catalog
