// PNG decoding over libpng: any colour type and depth comes out as 8-bit grey, grey+alpha,
// RGB or RGBA (palettes and transparency expanded, 16-bit samples scaled).
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "ops/photos/image.h"
#include "util/result.h"

namespace kev::ops::photos {

Result<Image, std::string> decode_png(std::span<const std::uint8_t> bytes);

}  // namespace kev::ops::photos
