// PNG decoding over libpng: any colour type and depth comes out as 8-bit grey, grey+alpha,
// RGB or RGBA (palettes and transparency expanded, 16-bit samples scaled).
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "ops/photos/image.h"
#include "util/result.h"

namespace kev::ops::photos {

// planned_channels: the channels a later step turns the pixels into (3 when they are made
// RGB); the decode limit then applies to that larger buffer as well, before any is made.
// Text chunks are skipped, and libpng's own memory for the other chunks is capped.
Result<Image, std::string> decode_png(std::span<const std::uint8_t> bytes,
                                      std::uint32_t planned_channels = 0);

}  // namespace kev::ops::photos
