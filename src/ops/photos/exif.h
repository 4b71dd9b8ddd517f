// The Exif block of JPEG bytes and its orientation tag. One walk over IFD0 serves both
// reading the orientation and resetting it, so they always agree on which entry counts.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kev::ops::photos {

// The payload of the first APP1 segment that starts "Exif\0\0" (a copy), found before the
// start of scan; nothing when the bytes are not JPEG or a segment runs past their end.
std::optional<std::vector<std::uint8_t>> exif_app1_payload(std::span<const std::uint8_t> jpeg);

// The orientation 1–8 of an Exif block, or nothing when absent or out of range.
std::optional<int> exif_orientation(std::span<const std::uint8_t> block);

// Sets the orientation entry of the block to 1 in place; other bytes stay as they are.
// Returns false (block unchanged) when the block has no such entry.
bool exif_reset_orientation(std::vector<std::uint8_t>& block);

}  // namespace kev::ops::photos
