// Image fingerprints shared with the service: MD5 of the file and three perceptual hashes of
// its pixels (16×16 and 8×8 DCT hashes, a 16×16 difference hash). The service computes the
// same values, so each must come out bit for bit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ops/photos/image.h"
#include "util/result.h"

namespace kev::ops::photos {

struct ImageHashes {
    std::string md5;      // 32 hex digits
    std::string ihash;    // DCT hash, N = 16: 64 hex digits
    std::string ph64;     // DCT hash, N = 8: 16 hex digits
    std::string dhash;    // difference hash: 64 hex digits
    std::uint32_t w = 0;  // decoded size as stored (no Exif rotation)
    std::uint32_t h = 0;

    bool operator==(const ImageHashes&) const = default;
};

// Errors: the read error's text alone, or "не читается как изображение: {}".
Result<ImageHashes> image_hashes_of_file(const std::filesystem::path& path);
// The same for bytes already read (the md5 is of these bytes).
Result<ImageHashes> image_hashes_of_bytes(std::string_view bytes);

// DCT hash of N × N bits, N 8 or 16.
std::string phash_hex(const Image& img, int n);
// Difference hash of 256 bits.
std::string dhash_hex(const Image& img);

// Differing bits of two 64-digit hashes; nothing when either is not one.
std::optional<unsigned> hash_distance(std::string_view a, std::string_view b);
// Exactly 2n hex digits (either case) once Unicode white space is trimmed from both ends.
std::optional<std::vector<std::uint8_t>> parse_hex_bytes(std::string_view text, std::size_t n);

// Bits b0, b1, … four to a digit, the first as the digit's highest bit.
std::string bits_to_hex(const std::vector<bool>& bits);

}  // namespace kev::ops::photos
