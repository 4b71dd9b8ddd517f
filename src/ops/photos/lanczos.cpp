// Built with -fno-fast-math -ffp-contract=off: every product and sum must be rounded on its
// own, as the hash recipe demands; a fused multiply-add would flip bits.
#include "ops/photos/lanczos.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <optional>

#include "ops/photos/lanczos_passes.h"
#include "ops/photos/orientation.h"

namespace kev::ops::photos {

using namespace lanczos_detail;

namespace {

constexpr float PI_F = 3.14159265358979323846f;

float sinc(float t) {
    if (t == 0.0f)
        return 1.0f;
    const float a = t * PI_F;
    return static_cast<float>(std::sin(static_cast<double>(a))) / a;
}

// The rows pass straight from the 8-bit picture.
KEV_HOT void rows_chunk(const std::uint8_t* src, std::size_t stride, const LanczosTaps& t,
                        std::uint32_t y0, std::uint32_t n, std::size_t j0, std::size_t len,
                        float* acc) {
    rows_chunk_from([&](std::uint32_t i) { return src + std::size_t{i} * stride + j0; }, t, y0, n,
                    len, acc);
}

// Source rows converted to float once, kept in a ring of `ring_rows` rows.
KEV_HOT void to_float_row(const std::uint8_t* s, std::size_t len, float* d) {
    for (std::size_t j = 0; j < len; ++j)
        d[j] = static_cast<float>(s[j]);
}

// Interleaves LANES rows: blk[j * LANES + r] = acc[r][j].
KEV_HOT void interleave(const float* acc, std::size_t len, float* blk) {
    for (std::size_t j = 0; j < len; ++j) {
        float* b = blk + j * LANES;
        for (std::uint32_t r = 0; r < LANES; ++r)
            b[r] = acc[std::size_t{r} * CHUNK + j];
    }
}

// A row's pixels in the opposite order, each pixel's channels kept.
void mirror(std::uint8_t* row, std::size_t pixels, std::uint32_t channels) {
    for (std::size_t a = 0, b = pixels; a + 1 < b; ++a, --b) {
        std::uint8_t* p = row + a * channels;
        std::uint8_t* q = row + (b - 1) * channels;
        for (std::uint32_t c = 0; c < channels; ++c)
            std::swap(p[c], q[c]);
    }
}

// Where the source rows come from: the whole image in memory, or a feed read in order.
struct RowSource {
    const std::uint8_t* pixels = nullptr;
    std::size_t stride = 0;
    RowFeed* feed = nullptr;
    std::uint32_t fed = 0;
    std::vector<std::uint8_t> scratch;
    std::vector<std::uint8_t>* storage = nullptr;  // memory to hold the result, when given
    // A turned picture's rows from the stored ones: each row's pixels right to left, the
    // rows bottom first.
    bool mirrored = false;
    bool bottom_up = false;
    std::uint32_t channels = 0;

    // Row r as the feed gives it; with a feed, rows are only ever asked for in increasing
    // order.
    const std::uint8_t* row(std::uint32_t r) {
        if (!feed)
            return pixels + std::size_t{r} * stride;
        for (; fed <= r; ++fed) {
            if (!feed->next_row(scratch.data()))
                return nullptr;
        }
        if (mirrored)
            mirror(scratch.data(), scratch.size() / channels, channels);
        return scratch.data();
    }
};

template <std::uint32_t C>
std::optional<Image> resample(RowSource& src, std::uint32_t src_w, std::uint32_t src_h,
                              std::uint32_t out_w, std::uint32_t out_h) {
    const LanczosTaps vt = lanczos3_taps(src_h, out_h);
    const LanczosTaps ht = lanczos3_taps(src_w, out_w);
    Image out;
    out.width = out_w;
    out.height = out_h;
    out.channels = C;
    if (src.storage)
        out.pixels = std::move(*src.storage);
    out.pixels.resize(out.pixel_count() * C);

    const std::size_t row_len = std::size_t{src_w} * C;
    const std::size_t out_len = out.stride();
    FloatBuffer acc(std::size_t{LANES} * CHUNK);
    FloatBuffer blk(row_len * LANES);
    std::vector<std::uint8_t> staged(out_len * LANES);

    // Each block of output rows reads a window of source rows that only moves forward; when
    // that window fits a modest buffer, its rows are converted to float once each.
    const std::uint32_t span = window_rows(vt, out_h);
    const bool use_ring = std::uint64_t{span} * row_len * sizeof(float) <= RING_BYTES;
    if (!use_ring && src.feed)
        return std::nullopt;
    // Each ring row starts on a 64-byte boundary.
    const std::size_t ring_stride = (row_len + 15) / 16 * 16;
    FloatBuffer ring(use_ring ? std::size_t{span} * ring_stride : 0);
    std::uint32_t converted = 0;   // source rows below this are in the ring
    std::uint32_t lowest = src_h;  // bottom up: the rows from this one on are in the ring

    // Rows that come bottom first serve the blocks of output rows from the last one up; each
    // block's window still lies within the last `span` rows converted.
    const std::uint32_t blocks = (out_h + LANES - 1) / LANES;
    for (std::uint32_t b = 0; b < blocks; ++b) {
        const std::uint32_t y0 = (src.bottom_up ? blocks - 1 - b : b) * LANES;
        const std::uint32_t n = std::min(LANES, out_h - y0);
        if (use_ring && src.bottom_up) {
            while (lowest > vt.first[y0]) {
                --lowest;
                const std::uint8_t* row = src.row(src_h - 1 - lowest);
                if (!row)
                    return std::nullopt;
                to_float_row(row, row_len, ring.data() + std::size_t{lowest % span} * ring_stride);
            }
        } else if (use_ring) {
            const std::uint32_t need = vt.first[y0 + n - 1] + vt.count[y0 + n - 1];
            for (converted = std::max(converted, vt.first[y0]); converted < need; ++converted) {
                const std::uint8_t* row = src.row(converted);
                if (!row)
                    return std::nullopt;
                to_float_row(row, row_len,
                             ring.data() + std::size_t{converted % span} * ring_stride);
            }
        }
        for (std::size_t j0 = 0; j0 < row_len; j0 += CHUNK) {
            const std::size_t len = std::min<std::size_t>(CHUNK, row_len - j0);
            if (use_ring) {
                rows_chunk_ring(ring.data(), ring_stride, span, vt, y0, n, j0, len, acc.data());
            } else {
                rows_chunk(src.pixels, row_len, vt, y0, n, j0, len, acc.data());
            }
            interleave(acc.data(), len, blk.data() + j0 * LANES);
        }
        columns_pass<C>(blk.data(), ht, out_w, staged.data());
        for (std::uint32_t r = 0; r < n; ++r) {
            std::uint8_t* d = out.row(y0 + r);
            for (std::size_t j = 0; j < out_len; ++j)
                d[j] = staged[j * LANES + r];
        }
    }
    return out;
}

std::optional<Image> resample_any(RowSource& src, std::uint32_t channels, std::uint32_t src_w,
                                  std::uint32_t src_h, std::uint32_t w, std::uint32_t h) {
    switch (channels) {
        case 1:
            return resample<1>(src, src_w, src_h, w, h);
        case 2:
            return resample<2>(src, src_w, src_h, w, h);
        case 3:
            return resample<3>(src, src_w, src_h, w, h);
        default:
            return resample<4>(src, src_w, src_h, w, h);
    }
}

}  // namespace

namespace lanczos_detail {

// The rows pass reading the converted rows of the ring.
KEV_HOT void rows_chunk_ring(const float* ring, std::size_t ring_stride, std::uint32_t ring_rows,
                             const LanczosTaps& t, std::uint32_t y0, std::uint32_t n,
                             std::size_t j0, std::size_t len, float* acc) {
    rows_chunk_from(
        [&](std::uint32_t i) { return ring + std::size_t{i % ring_rows} * ring_stride + j0; }, t,
        y0, n, len, acc);
}

// The largest window of source rows one block of output rows reads.
std::uint32_t window_rows(const LanczosTaps& vt, std::uint32_t out_h) {
    std::uint32_t span = 0;
    for (std::uint32_t y0 = 0; y0 < out_h; y0 += LANES) {
        const std::uint32_t last = std::min(out_h, y0 + LANES) - 1;
        span = std::max(span, vt.first[last] + vt.count[last] - vt.first[y0]);
    }
    return span;
}

}  // namespace lanczos_detail

float lanczos3_kernel(float x) {
    if (std::fabs(x) >= 3.0f)
        return 0.0f;
    return sinc(x) * sinc(x / 3.0f);
}

LanczosTaps lanczos3_taps(std::uint32_t src_len, std::uint32_t dst_len) {
    LanczosTaps t;
    t.first.resize(dst_len);
    t.count.resize(dst_len);
    t.offset.resize(dst_len);
    const float ratio = static_cast<float>(src_len) / static_cast<float>(dst_len);
    const float sratio = ratio < 1.0f ? 1.0f : ratio;
    const float support = 3.0f * sratio;
    t.weights.reserve(std::size_t(dst_len) * (std::size_t(std::ceil(support)) * 2 + 2));
    for (std::uint32_t o = 0; o < dst_len; ++o) {
        const float centre = (static_cast<float>(o) + 0.5f) * ratio;
        const auto lo = static_cast<std::int64_t>(std::floor(centre - support));
        const auto first = std::clamp<std::int64_t>(lo, 0, std::int64_t{src_len} - 1);
        const auto hi = static_cast<std::int64_t>(std::ceil(centre + support));
        const auto end = std::clamp<std::int64_t>(hi, first + 1, std::int64_t{src_len});
        const float c = centre - 0.5f;
        const std::size_t off = t.weights.size();
        float sum = 0.0f;
        for (std::int64_t i = first; i < end; ++i) {
            const float w = lanczos3_kernel((static_cast<float>(i) - c) / sratio);
            t.weights.push_back(w);
            sum = sum + w;
        }
        for (std::size_t k = off; k < t.weights.size(); ++k)
            t.weights[k] = t.weights[k] / sum;
        t.first[o] = static_cast<std::uint32_t>(first);
        t.count[o] = static_cast<std::uint32_t>(end - first);
        t.offset[o] = off;
    }
    return t;
}

Image resample_lanczos3(const Image& src, std::uint32_t width, std::uint32_t height) {
    if (width == src.width && height == src.height)
        return src;
    RowSource rows;
    rows.pixels = src.pixels.data();
    rows.stride = src.stride();
    return std::move(*resample_any(rows, src.channels, src.width, src.height, width, height));
}

bool lanczos3_streams(std::uint32_t src_w, std::uint32_t src_h, std::uint32_t channels,
                      std::uint32_t width, std::uint32_t height) {
    if (width == src_w && height == src_h)
        return false;
    const std::uint32_t span = window_rows(lanczos3_taps(src_h, height), height);
    return std::uint64_t{span} * src_w * channels * sizeof(float) <= RING_BYTES;
}

std::optional<Image> resample_lanczos3_stream(std::uint32_t src_w, std::uint32_t src_h,
                                              std::uint32_t channels, RowFeed& feed,
                                              std::uint32_t width, std::uint32_t height,
                                              std::vector<std::uint8_t>* storage) {
    RowSource rows;
    rows.feed = &feed;
    rows.storage = storage;
    rows.scratch.resize(std::size_t{src_w} * channels);
    return resample_any(rows, channels, src_w, src_h, width, height);
}

}  // namespace kev::ops::photos

namespace kev::ops::photos {

bool lanczos3_streams_oriented(std::uint32_t src_w, std::uint32_t src_h, std::uint32_t channels,
                               int orientation, std::uint32_t width, std::uint32_t height) {
    if (!orientation_swaps_sides(orientation))
        return lanczos3_streams(src_w, src_h, channels, width, height);
    if (width == src_h && height == src_w)
        return false;
    const std::uint64_t column = (std::uint64_t{height} * channels + 15) / 16 * 16;
    const std::uint32_t span = turned_ring_columns(lanczos3_taps(src_h, width), width);
    return std::uint64_t{span} * column * sizeof(float) <= RING_BYTES;
}

std::optional<Image> resample_lanczos3_stream_oriented(std::uint32_t src_w, std::uint32_t src_h,
                                                       std::uint32_t channels, int orientation,
                                                       RowFeed& feed, std::uint32_t width,
                                                       std::uint32_t height,
                                                       std::vector<std::uint8_t>* storage) {
    if (!lanczos3_streams_oriented(src_w, src_h, channels, orientation, width, height))
        return std::nullopt;
    // 2 and 3 read each row from its end, 3 and 4 take the last row first (see apply_orientation).
    if (!orientation_swaps_sides(orientation)) {
        RowSource rows;
        rows.feed = &feed;
        rows.storage = storage;
        rows.channels = channels;
        rows.mirrored = orientation == 2 || orientation == 3;
        rows.bottom_up = orientation == 3 || orientation == 4;
        rows.scratch.resize(std::size_t{src_w} * channels);
        return resample_any(rows, channels, src_w, src_h, width, height);
    }
    // A quarter turn: 6 and 7 take the last stored row as the first column, 7 and 8 read each
    // stored row from its end.
    const bool last_first = orientation == 6 || orientation == 7;
    const bool mirrored = orientation == 7 || orientation == 8;
    return resample_turned(feed, channels, src_w, src_h, last_first, mirrored, width, height,
                           storage);
}

}  // namespace kev::ops::photos
