// The grey conversion of the image hashes: single-precision Rec. 709 luma, exactly in the
// service's order of operations.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ops/photos/image.h"

namespace kev::ops::photos {

// Grey images keep their values (alpha dropped); colour pixels become
// round(((R·s·0.2126 + 0) + G·s·0.7152) + B·s·0.0722) · 255) with s = 1/255, all in float.
Image to_grey(const Image& img);
// The same for one row of n pixels of `channels` channels.
void grey_row(const std::uint8_t* src, std::uint32_t channels, std::size_t n, std::uint8_t* dst);

}  // namespace kev::ops::photos
