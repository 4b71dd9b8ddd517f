// WebP decoding and lossy encoding over libwebp.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "ops/photos/image.h"
#include "util/result.h"

namespace kev::ops::photos {

// RGB, or RGBA when the file has alpha.
Result<Image, std::string> decode_webp(std::span<const std::uint8_t> bytes,
                                       const PixelLimit& limit = PREPARATION_LIMIT);

struct WebpSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};
// Decodes the whole file into a picture of 1/8 of its size (every part of the data is still
// decoded) and gives the stored size; the errors of decode_webp.
Result<WebpSize, std::string> check_webp(std::span<const std::uint8_t> bytes,
                                         std::vector<std::uint8_t>& scratch);

// Lossy WebP of an RGB image with libwebp's default configuration at this quality.
Result<std::string, std::string> encode_webp_rgb(const Image& rgb, float quality);

}  // namespace kev::ops::photos
