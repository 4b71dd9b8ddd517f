// Built with -fno-fast-math -ffp-contract=off (see lanczos.cpp).
#include "ops/photos/grey.h"

#include <array>
#include <cmath>

namespace kev::ops::photos {

namespace {

// Each product depends on one channel only, so it is tabulated; the sums stay per pixel.
struct LumaTables {
    std::array<float, 256> r, g, b;
    LumaTables() {
        const float s = 1.0f / 255.0f;
        for (int v = 0; v < 256; ++v) {
            const float f = static_cast<float>(v);
            r[v] = (f * s) * 0.2126f + 0.0f;
            g[v] = (f * s) * 0.7152f;
            b[v] = (f * s) * 0.0722f;
        }
    }
};

// Adds red and green before blue, since another order could round differently in float. Pure red
// gives about 0.2126 · 255 = 54.2, so 54.
std::uint8_t luma(const LumaTables& t, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    const float y = (t.r[r] + t.g[g]) + t.b[b];
    const float v = std::round(y * 255.0f);
    return static_cast<std::uint8_t>(v < 0.0f ? 0.0f : (v > 255.0f ? 255.0f : v));
}

}  // namespace

void grey_row(const std::uint8_t* s, std::uint32_t channels, std::size_t n, std::uint8_t* d) {
    // One or two channels mean the first byte is already the grey value; stepping by the channel
    // count skips alpha.
    if (channels <= 2) {
        for (std::size_t i = 0; i < n; ++i)
            d[i] = s[i * channels];
        return;
    }
    // Built once, when the first colour row arrives, and only read afterwards.
    static const LumaTables tables;
    for (std::size_t i = 0; i < n; ++i, s += channels)
        d[i] = luma(tables, s[0], s[1], s[2]);
}

Image to_grey(const Image& img) {
    Image out;
    out.width = img.width;
    out.height = img.height;
    out.channels = 1;
    out.pixels.resize(img.pixel_count());
    // Rows have no padding, so the whole image passes as one long row.
    grey_row(img.pixels.data(), img.channels, img.pixel_count(), out.pixels.data());
    return out;
}

}  // namespace kev::ops::photos
