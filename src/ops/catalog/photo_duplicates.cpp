/*
 * Finds photos that look alike by comparing fingerprints: an MD5 text and up to three perceptual
 * hashes parsed into 64-bit words. photo_print parses the hashes once, so that JournalPhotoIndex
 * can compare one file with all journal entries by counting differing bits. An index is a copy
 * made at construction; later journal changes reach it only as forget calls.
 */
#include "ops/catalog/photo_duplicates.h"

#include <algorithm>
#include <bit>

#include "util/text.h"

namespace kev::ops::catalog {
namespace {

// Whether two hashes of one length lie below limit bits apart; stops as soon as they do not,
// which for unrelated photos is after the first word.
bool closer_than(const HashBits& a, const HashBits& b, unsigned limit) {
    if (a.bytes != b.bytes)
        return false;
    unsigned d = 0;
    // Rounds up to whole words: 32 bytes make 4 words, 9 bytes make 2.
    for (std::size_t i = 0; i < (a.bytes + 7) / 8; ++i) {
        d += static_cast<unsigned>(std::popcount(a.words[i] ^ b.words[i]));
        if (d >= limit)
            return false;
    }
    return true;
}

}  // namespace

// Takes up to 64 hex digits after trimming; empty, odd-length, longer or non-hex text gives
// nothing. The first byte lands in the top bits of word 0, the ninth in the top bits of word 1.
std::optional<HashBits> read_hash_bits(std::string_view text) {
    const std::string t = kev::text::trim(text);
    if (t.empty() || t.size() % 2 != 0 || t.size() > 64)
        return std::nullopt;
    HashBits out;
    out.bytes = t.size() / 2;
    for (std::size_t i = 0; i < out.bytes; ++i) {
        const int hi = kev::text::hex_value(t[2 * i]);
        const int lo = kev::text::hex_value(t[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        const auto byte = static_cast<std::uint64_t>((hi << 4) | lo);
        out.words[i / 8] |= byte << (8 * (7 - i % 8));
    }
    return out;
}

PhotoPrint photo_print(std::string_view md5, std::string_view ihash, std::string_view ph64,
                       std::string_view dhash) {
    PhotoPrint p;
    p.md5 = std::string(md5);
    // An ihash of any length but 32 bytes is left unset and so takes no part in matching.
    if (auto bits = read_hash_bits(ihash); bits && bits->bytes == 32)
        p.ihash = bits;
    p.ph64 = read_hash_bits(ph64);
    p.dhash = read_hash_bits(dhash);
    return p;
}

PhotoPrint photo_print(const photos::ImageHashes& hashes) {
    return photo_print(hashes.md5, hashes.ihash, hashes.ph64, hashes.dhash);
}

PhotoPrint photo_print(const JournalPhoto& photo) {
    return photo_print(photo.md5, photo.ihash, photo.ph64, photo.dhash);
}

// Equal MD5 or a close ihash is enough alone, while ph64 and dhash must both be present and close.
// Two empty MD5 texts don't count as equal.
bool prints_match(const PhotoPrint& a, const PhotoPrint& b) {
    if (!a.md5.empty() && a.md5 == b.md5)
        return true;
    if (a.ihash && b.ihash && closer_than(*a.ihash, *b.ihash, CATALOG_DUP_DISTANCE))
        return true;
    return a.ph64 && b.ph64 && a.dhash && b.dhash &&
           closer_than(*a.ph64, *b.ph64, CATALOG_DUP_DISTANCE) &&
           closer_than(*a.dhash, *b.dhash, CATALOG_DHASH_DUP_DISTANCE);
}

JournalPhotoIndex::JournalPhotoIndex(const JournalPhotos& photos) {
    // Entries keep the map's key order, which forget's binary search relies on.
    entries_.reserve(photos.size());
    for (const auto& [key, photo] : photos)
        entries_.push_back(Entry{key, photo.file, photo_print(photo)});
}

void JournalPhotoIndex::forget(std::string_view key) {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                               [](const Entry& e, std::string_view k) { return e.key < k; });
    // Marked, not erased, so the other entries stay in place; an unknown key changes nothing.
    if (it != entries_.end() && it->key == key)
        it->gone = true;
}

std::optional<std::string> JournalPhotoIndex::first_match(const photos::ImageHashes& file,
                                                          std::string_view own_path,
                                                          std::string_view own_key) const {
    return first_match(photo_print(file), own_path, own_key);
}

std::optional<std::string> JournalPhotoIndex::first_match(const PhotoPrint& file,
                                                          std::string_view own_path,
                                                          std::string_view own_key) const {
    // Gives the first match in key order, not the nearest one. The file's own entry is passed over
    // by path or by key; an empty own_key excludes nothing.
    for (const Entry& e : entries_) {
        if (!e.gone && prints_match(file, e.print) && e.file != own_path &&
            (own_key.empty() || e.key != own_key))
            return e.key;
    }
    return std::nullopt;
}

bool archive_ihash_match(std::string_view a, std::string_view b) {
    const auto d = photos::hash_distance(a, b);
    // Hashes without a distance don't match, and neither do those exactly at the limit.
    return d && *d < ARCHIVE_IHASH_DUP_DISTANCE;
}

}  // namespace kev::ops::catalog
