// Whether a result file is a whole JPEG picture: its entropy data decodes to the last line
// with no warning from the decoder (a file cut short and closed with an end marker decodes
// with one).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

#include "util/result.h"

namespace kev::ops {

// What a check may make the decoder allocate: a 100-megapixel camera picture of several
// scans (4:2:0) fits.
inline constexpr std::uint64_t JPEG_CHECK_MEMORY_BYTES = 300ull * 1024 * 1024;

// Decodes at an eighth of the size: every coefficient is still read, the costly full-size
// reconstruction is skipped. The error is a Russian reason.
Status check_jpeg_decodes(std::string_view bytes);

// Width and height from a JPEG's header; nothing when the header does not read.
using PixelSize = std::pair<unsigned, unsigned>;
std::optional<PixelSize> jpeg_pixel_size(std::string_view bytes);
// The same of a file, reading no more of it than its header.
std::optional<PixelSize> jpeg_file_pixel_size(const std::filesystem::path& file);

}  // namespace kev::ops
