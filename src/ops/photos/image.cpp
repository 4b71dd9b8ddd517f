/*
 * Converts images of other channel counts to RGB by copying pixel by pixel into a new buffer,
 * while an image that is already RGB is handed back without repacking.
 */
#include "ops/photos/image.h"

#include <utility>

namespace kev::ops::photos {

namespace {

Image repack(const Image& img, std::uint32_t out_channels) {
    Image out;
    out.width = img.width;
    out.height = img.height;
    out.channels = out_channels;
    out.pixels.resize(out.pixel_count() * out_channels);
    const std::uint8_t* s = img.pixels.data();
    std::uint8_t* d = out.pixels.data();
    const std::size_t n = img.pixel_count();
    const bool grey_in = img.channels <= 2;
    // Source and target advance by their own channel counts, so a fourth byte, or the second of
    // grey input, is never read.
    for (std::size_t i = 0; i < n; ++i, s += img.channels, d += out_channels) {
        if (out_channels == 1) {
            d[0] = s[0];
        } else if (grey_in) {
            d[0] = d[1] = d[2] = s[0];
        } else {
            d[0] = s[0];
            d[1] = s[1];
            d[2] = s[2];
        }
    }
    return out;
}

}  // namespace

Image to_rgb(Image img) {
    if (img.channels == 3)
        return img;
    return repack(img, 3);
}

}  // namespace kev::ops::photos
