// Decoding of image bytes whose format is recognised from their content (JPEG, PNG, WebP),
// never from a file name.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "ops/photos/image.h"
#include "util/result.h"

namespace kev::ops::photos {

enum class ImageFormat { Unknown, Jpeg, Png, Webp };

ImageFormat detect_format(std::span<const std::uint8_t> bytes);

// The error is the decoder's text, or a text of its own for an unknown format.
// planned_channels as for decode_png (PNG content only).
Result<Image, std::string> decode_image(std::span<const std::uint8_t> bytes,
                                        std::uint32_t planned_channels = 0);

}  // namespace kev::ops::photos
