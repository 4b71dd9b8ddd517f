/*
 * Builds an upright copy of an image by walking the output pixels and fetching the source pixel of
 * each. apply_orientation works out the output size, map_for turns the orientation into a linear
 * map from output to source coordinates, and remap copies along that map tile by tile, with the
 * channel count fixed at compile time.
 */
#include "ops/photos/orientation.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace kev::ops::photos {

namespace {

// Source coordinates of output pixel (x, y): sx = x0 + dxx·x + dxy·y, sy = y0 + dyx·x + dyy·y.
struct Map {
    long x0, dxx, dxy;
    long y0, dyx, dyy;
};

// Orientation 6 on a stored 3×2 picture (w = 3, h = 2) gives sx = y and sy = 1 − x: output (0, 0)
// comes from stored (0, 1), the bottom left, and output (1, 2) from stored (2, 0), the top right.
Map map_for(int o, long w, long h) {
    switch (o) {
        case 2:
            return {w - 1, -1, 0, 0, 0, 1};
        case 3:
            return {w - 1, -1, 0, h - 1, 0, -1};
        case 4:
            return {0, 1, 0, h - 1, 0, -1};
        case 5:
            return {0, 0, 1, 0, 1, 0};
        case 6:
            return {0, 0, 1, h - 1, -1, 0};
        case 7:
            return {w - 1, 0, -1, h - 1, -1, 0};
        case 8:
            return {w - 1, 0, -1, 0, 1, 0};
        default:
            return {0, 1, 0, 0, 0, 1};
    }
}

template <int C>
void remap(const Image& src, Image& dst, const Map& m) {
    // Tiles keep both the read and the write side of a rotation inside the cache.
    constexpr std::uint32_t T = 64;
    const std::size_t sstride = src.stride();
    for (std::uint32_t ty = 0; ty < dst.height; ty += T) {
        const std::uint32_t ey = std::min(dst.height, ty + T);
        for (std::uint32_t tx = 0; tx < dst.width; tx += T) {
            const std::uint32_t ex = std::min(dst.width, tx + T);
            for (std::uint32_t y = ty; y < ey; ++y) {
                std::uint8_t* d = dst.row(y) + std::size_t{tx} * C;
                long sx = m.x0 + m.dxx * tx + m.dxy * y;
                long sy = m.y0 + m.dyx * tx + m.dyy * y;
                // One pixel to the right adds just the map's x factors. The step after the last
                // pixel can leave sx or sy at −1, so they are signed; no address is formed from
                // that value.
                for (std::uint32_t x = tx; x < ex; ++x, d += C, sx += m.dxx, sy += m.dyx) {
                    const std::uint8_t* s =
                        src.pixels.data() + std::size_t(sy) * sstride + std::size_t(sx) * C;
                    std::memcpy(d, s, C);
                }
            }
        }
    }
}

}  // namespace

Image apply_orientation(Image img, int orientation) {
    if (orientation < 2 || orientation > 8 || img.pixels.empty())
        return img;
    Image out;
    const bool swap = orientation_swaps_sides(orientation);
    out.width = swap ? img.height : img.width;
    out.height = swap ? img.width : img.height;
    out.channels = img.channels;
    // Turning moves pixels without changing their number, so the byte count stays.
    out.pixels.resize(img.pixels.size());
    const Map m = map_for(orientation, img.width, img.height);
    switch (img.channels) {
        case 1:
            remap<1>(img, out, m);
            break;
        case 2:
            remap<2>(img, out, m);
            break;
        case 3:
            remap<3>(img, out, m);
            break;
        default:
            remap<4>(img, out, m);
            break;
    }
    return out;
}

}  // namespace kev::ops::photos
