// Appending an Exif block to a simple lossy WebP file as a trailing EXIF chunk.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace kev::ops::photos {

// Appends "EXIF", the block's length (32-bit little-endian), the block and a zero pad byte
// when the length is odd, and fixes the RIFF size. Files that do not start "RIFF"…"WEBP"
// (or are shorter than 12 bytes) stay as they are; false then.
bool append_exif_chunk(std::string& webp, std::span<const std::uint8_t> block);

}  // namespace kev::ops::photos
