// Built with -fno-fast-math -ffp-contract=off, as lanczos.cpp: the turned picture's values are
// the straight resampler's to the bit.
#include <algorithm>

#include "ops/photos/lanczos_passes.h"

namespace kev::ops::photos::lanczos_detail {

namespace {

// Orientations 5 to 8 turn the picture a quarter: its columns are the stored rows (the last
// one first with `last_row_first`), each read from its end with `mirrored`. The first pass
// (down the turned picture) runs along each stored row as it comes, the second (across it)
// over the turned columns kept in a ring; every sum is the one resample() makes of the turned
// picture, in the same order.
template <std::uint32_t C>
std::optional<Image> resample_turned_as(RowFeed& feed, std::uint32_t src_w, std::uint32_t src_h,
                                        bool last_row_first, bool mirrored, std::uint32_t out_w,
                                        std::uint32_t out_h, std::vector<std::uint8_t>* storage) {
    const LanczosTaps vt = lanczos3_taps(src_w, out_h);  // along each stored row
    const LanczosTaps ht = lanczos3_taps(src_h, out_w);  // across the stored rows
    Image out;
    out.width = out_w;
    out.height = out_h;
    out.channels = C;
    if (storage)
        out.pixels = std::move(*storage);
    out.pixels.resize(out.pixel_count() * C);

    const std::size_t row_len = std::size_t{src_w} * C;
    const std::size_t col_len = std::size_t{out_h} * C;  // a turned column after the first pass
    std::vector<std::uint8_t> rows(row_len * LANES);
    FloatBuffer blk(row_len * LANES);
    FloatBuffer firsts(col_len * LANES);
    FloatBuffer acc(std::size_t{LANES} * CHUNK);
    const std::uint32_t span = turned_ring_columns(ht, out_w);
    const std::size_t ring_stride = (col_len + 15) / 16 * 16;
    FloatBuffer ring(std::size_t{span} * ring_stride);

    auto emit = [&](std::uint32_t x0) {
        const std::uint32_t n = std::min(LANES, out_w - x0);
        for (std::size_t j0 = 0; j0 < col_len; j0 += CHUNK) {
            const std::size_t len = std::min<std::size_t>(CHUNK, col_len - j0);
            rows_chunk_ring(ring.data(), ring_stride, span, ht, x0, n, j0, len, acc.data());
            for (std::uint32_t r = 0; r < n; ++r) {
                const float* a = acc.data() + std::size_t{r} * CHUNK;
                for (std::size_t j = 0; j < len; ++j) {
                    const std::size_t q = j0 + j;  // y · C + c
                    out.pixels[(q / C * out_w + x0 + r) * C + q % C] = to_byte(a[j]);
                }
            }
        }
    };

    const std::uint32_t blocks = (out_w + LANES - 1) / LANES;
    std::uint32_t done = 0;  // blocks of output columns made
    for (std::uint32_t s0 = 0; s0 < src_h && done < blocks; s0 += LANES) {
        const std::uint32_t n = std::min(LANES, src_h - s0);
        for (std::uint32_t r = 0; r < n; ++r) {
            if (!feed.next_row(rows.data() + std::size_t{r} * row_len))
                return std::nullopt;
        }
        // blk[(i · C + c) · LANES + r]: sample c of the turned picture's row i, in lane r.
        for (std::uint32_t i = 0; i < src_w; ++i) {
            const std::size_t at = std::size_t{mirrored ? src_w - 1 - i : i} * C;
            float* d = blk.data() + std::size_t{i} * C * LANES;
            for (std::uint32_t c = 0; c < C; ++c) {
                for (std::uint32_t r = 0; r < LANES; ++r)
                    d[c * LANES + r] =
                        r < n ? static_cast<float>(rows[r * row_len + at + c]) : 0.0f;
            }
        }
        columns_pass<C>(blk.data(), vt, out_h, firsts.data());
        for (std::uint32_t r = 0; r < n; ++r) {
            const std::uint32_t j = last_row_first ? src_h - 1 - (s0 + r) : s0 + r;
            float* d = ring.data() + std::size_t{j % span} * ring_stride;
            for (std::size_t q = 0; q < col_len; ++q)
                d[q] = firsts.data()[q * LANES + r];
        }
        // The turned columns in so far: [0, have), or [src_h − have, src_h) last row first.
        const std::uint32_t have = s0 + n;
        for (; done < blocks; ++done) {
            const std::uint32_t x0 = (last_row_first ? blocks - 1 - done : done) * LANES;
            const std::uint32_t last = std::min(out_w, x0 + LANES) - 1;
            const bool ready = last_row_first ? ht.first[x0] >= src_h - have
                                              : ht.first[last] + ht.count[last] <= have;
            if (!ready)
                break;
            emit(x0);
        }
    }
    if (done < blocks)
        return std::nullopt;
    return out;
}

}  // namespace

// The ring of turned columns: one block's window and the batch of rows that came last.
std::uint32_t turned_ring_columns(const LanczosTaps& ht, std::uint32_t out_w) {
    return window_rows(ht, out_w) + LANES;
}

std::optional<Image> resample_turned(RowFeed& feed, std::uint32_t channels, std::uint32_t src_w,
                                     std::uint32_t src_h, bool last_row_first, bool mirrored,
                                     std::uint32_t out_w, std::uint32_t out_h,
                                     std::vector<std::uint8_t>* storage) {
    switch (channels) {
        case 1:
            return resample_turned_as<1>(feed, src_w, src_h, last_row_first, mirrored, out_w, out_h,
                                         storage);
        case 2:
            return resample_turned_as<2>(feed, src_w, src_h, last_row_first, mirrored, out_w, out_h,
                                         storage);
        case 3:
            return resample_turned_as<3>(feed, src_w, src_h, last_row_first, mirrored, out_w, out_h,
                                         storage);
        default:
            return resample_turned_as<4>(feed, src_w, src_h, last_row_first, mirrored, out_w, out_h,
                                         storage);
    }
}

}  // namespace kev::ops::photos::lanczos_detail
