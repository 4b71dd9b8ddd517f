// WebP decoding and lossy encoding over libwebp.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "ops/photos/image.h"
#include "util/result.h"

namespace kev::ops::photos {

// RGB, or RGBA when the file has alpha.
Result<Image, std::string> decode_webp(std::span<const std::uint8_t> bytes);

// Lossy WebP of an RGB image with libwebp's default configuration at this quality.
Result<std::string, std::string> encode_webp_rgb(const Image& rgb, float quality);

}  // namespace kev::ops::photos
