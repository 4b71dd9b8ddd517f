// Lanczos resampling with 3 lobes, separable, rows first. Every value is computed in the one
// fixed order and precision that the service's image hashes use, so results match it bit for
// bit; the fast loops below only reorder work between independent outputs.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "ops/photos/image.h"

namespace kev::ops::photos {

// L(x) = sinc(x)·sinc(x/3) for |x| < 3, else 0, in single precision.
float lanczos3_kernel(float x);

// The weights of one resampling direction: output o reads source samples
// first[o] … first[o] + count[o] − 1 with weights[offset[o] + k], already normalised.
struct LanczosTaps {
    std::vector<std::uint32_t> first;
    std::vector<std::uint32_t> count;
    std::vector<std::size_t> offset;
    std::vector<float> weights;
};
LanczosTaps lanczos3_taps(std::uint32_t src_len, std::uint32_t dst_len);

// Resamples every channel alike; the same size gives an unchanged copy. Sizes must be ≥ 1.
Image resample_lanczos3(const Image& src, std::uint32_t width, std::uint32_t height);

// True when this change of size can be done from a feed: the sizes differ and the window of
// source rows it needs at once stays small.
bool lanczos3_streams(std::uint32_t src_w, std::uint32_t src_h, std::uint32_t channels,
                      std::uint32_t width, std::uint32_t height);

// The same values as resample_lanczos3 on the whole image, reading each source row once, in
// order, without holding the image. Nothing when the feed fails or the change of size does
// not stream. Rows after the last one needed are left unread. With `storage`, the result's
// pixels take over that vector's memory (every byte is written), so a caller converting
// many pictures can hand the same memory back each time.
std::optional<Image> resample_lanczos3_stream(std::uint32_t src_w, std::uint32_t src_h,
                                              std::uint32_t channels, RowFeed& feed,
                                              std::uint32_t width, std::uint32_t height,
                                              std::vector<std::uint8_t>* storage = nullptr);

// The same for the picture turned upright by its Exif orientation (1–8; others as 1): the
// feed gives the stored rows, the size asked for is that of the turned picture, and the values
// are those of resample_lanczos3(apply_orientation(picture, orientation), width, height).
bool lanczos3_streams_oriented(std::uint32_t src_w, std::uint32_t src_h, std::uint32_t channels,
                               int orientation, std::uint32_t width, std::uint32_t height);
std::optional<Image> resample_lanczos3_stream_oriented(
    std::uint32_t src_w, std::uint32_t src_h, std::uint32_t channels, int orientation,
    RowFeed& feed, std::uint32_t width, std::uint32_t height,
    std::vector<std::uint8_t>* storage = nullptr);

}  // namespace kev::ops::photos
