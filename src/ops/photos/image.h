// A decoded 8-bit image: rows top to bottom, channels interleaved (1 grey, 2 grey+alpha,
// 3 RGB, 4 RGBA), no padding between rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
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

// Every decode outside photo preparation (catalog previews and photos, payload images,
// webp2jpg): the decoded pixels, the largest buffer the caller makes from them while it
// still holds them, and the decoder's own memory stay within this together.
inline constexpr std::uint64_t BOUNDED_DECODE_LIMIT = 224u << 20;

inline constexpr const char* IMAGE_TOO_LARGE = "изображение слишком большое для декодирования";

// A file read into a string, as the decoders take it.
inline std::span<const std::uint8_t> bytes_of(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// What a decode may cost, judged from the picture's header before any pixel buffer is made.
struct PixelLimit {
    std::uint64_t bytes = DECODE_MEMORY_LIMIT;
    // The largest buffer made from the pixels while they are held (a grey copy 1, an RGB
    // copy 3), counted on top of them.
    std::uint32_t later_bytes_per_pixel = 0;
    // The pixels counted as at least this many channels (sources made RGB in place).
    std::uint32_t least_channels = 0;
    // The decoder's own working memory is taken from what the pixels leave over, rather
    // than being limited to `bytes` by itself.
    bool decoder_shares = false;
    // The work takes the pixels row by row and never holds them whole: only the later
    // buffer counts, while the picture itself must still be one a decode may make.
    bool rows_only = false;

    // The bytes the pixels and the later buffer need; UINT64_MAX when that overflows.
    std::uint64_t need(std::uint64_t width, std::uint64_t height, std::uint64_t channels) const {
        const std::uint64_t pixel = channels > least_channels ? channels : least_channels;
        const std::uint64_t per_pixel = (rows_only ? 0 : pixel) + later_bytes_per_pixel;
        if (width == 0 || height == 0 || per_pixel == 0)
            return 0;
        if (width > UINT64_MAX / height || width * height > UINT64_MAX / per_pixel)
            return UINT64_MAX;
        return width * height * per_pixel;
    }
    bool allows(std::uint64_t width, std::uint64_t height, std::uint64_t channels) const {
        if (rows_only && !PixelLimit{}.allows(width, height, channels))
            return false;
        return need(width, height, channels) <= bytes;
    }
    // What the decoder itself may take (only asked once allows() holds).
    std::uint64_t decoder_memory(std::uint64_t width, std::uint64_t height,
                                 std::uint64_t channels) const {
        return decoder_shares ? bytes - need(width, height, channels) : bytes;
    }
};

inline constexpr PixelLimit PREPARATION_LIMIT{};
inline constexpr PixelLimit bounded_limit(std::uint32_t later_bytes_per_pixel) {
    return PixelLimit{BOUNDED_DECODE_LIMIT, later_bytes_per_pixel, 0, true};
}
// The bounded decode of work that takes the pixels row by row: `held_bytes_per_pixel` is what
// it keeps of each pixel (a grey copy 1), `reserved` what it keeps besides (its buffers).
inline constexpr PixelLimit row_limit(std::uint32_t held_bytes_per_pixel, std::uint64_t reserved) {
    return PixelLimit{BOUNDED_DECODE_LIMIT - reserved, held_bytes_per_pixel, 0, true, true};
}

// True when width × height × channels bytes stay within the decode limit.
inline bool fits_decode_limit(std::uint64_t width, std::uint64_t height, std::uint64_t channels) {
    return PREPARATION_LIMIT.allows(width, height, channels);
}

// The image as 3-channel RGB (grey is repeated, alpha dropped).
Image to_rgb(Image img);

}  // namespace kev::ops::photos
