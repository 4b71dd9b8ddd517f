// PNG decoding over libpng: any colour type and depth comes out as 8-bit grey, grey+alpha,
// RGB or RGBA (palettes and transparency expanded, 16-bit samples scaled).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "ops/photos/image.h"
#include "util/result.h"

namespace kev::ops::photos {

// The limit is judged from the header, before any pixel buffer is made.
// Text chunks are skipped, and libpng's own memory for the other chunks is capped.
Result<Image, std::string> decode_png(std::span<const std::uint8_t> bytes,
                                      const PixelLimit& limit = PREPARATION_LIMIT);

struct PngSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};
// Decodes every row into one row of scratch memory (`row`, kept by the caller) and reads the
// file to its end: the errors of decode_png, without holding the picture.
Result<PngSize, std::string> check_png(std::span<const std::uint8_t> bytes,
                                       std::vector<std::uint8_t>& row);

}  // namespace kev::ops::photos
