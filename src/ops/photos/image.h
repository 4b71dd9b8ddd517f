// A decoded 8-bit image: rows top to bottom, channels interleaved (1 grey, 2 grey+alpha,
// 3 RGB, 4 RGBA), no padding between rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kev::ops::photos {

// No decode may need more than this for its pixels.
inline constexpr std::uint64_t DECODE_MEMORY_LIMIT = 536'870'912;

struct Image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t channels = 0;
    std::vector<std::uint8_t> pixels;

    std::size_t stride() const { return std::size_t{width} * channels; }
    std::uint8_t* row(std::uint32_t y) { return pixels.data() + y * stride(); }
    const std::uint8_t* row(std::uint32_t y) const { return pixels.data() + y * stride(); }
    std::uint64_t pixel_count() const { return std::uint64_t{width} * height; }
};

// Source rows handed over one by one, top to bottom.
class RowFeed {
  public:
    virtual ~RowFeed() = default;
    // Writes the next row (width × channels bytes); false when it cannot be had.
    virtual bool next_row(std::uint8_t* dst) = 0;
};

// True when width × height × channels bytes stay within the decode limit.
inline bool fits_decode_limit(std::uint64_t width, std::uint64_t height, std::uint64_t channels) {
    if (width == 0 || height == 0)
        return true;
    return width * height <= DECODE_MEMORY_LIMIT / channels &&
           width * height * channels <= DECODE_MEMORY_LIMIT;
}

// The image with only its colour kept: RGB for colour input, grey input stays 1 channel.
Image drop_alpha(Image img);
// The image as 3-channel RGB (grey is repeated, alpha dropped).
Image to_rgb(Image img);

}  // namespace kev::ops::photos
