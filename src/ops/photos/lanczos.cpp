// Built with -fno-fast-math -ffp-contract=off: every product and sum must be rounded on its
// own, as the hash recipe demands; a fused multiply-add would flip bits.
#include "ops/photos/lanczos.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <optional>

#include "ops/photos/orientation.h"

// The thread sanitizer instruments the clones' resolver, which the loader runs before the
// sanitizer's runtime is up, so its builds keep the one plain version.
#if defined(__GNUC__) && defined(__x86_64__) && defined(__linux__) && !defined(__clang__) && \
    !defined(__SANITIZE_THREAD__)
// Wider vectors for the hot loops where the processor has them; the values are the same.
#define KEV_HOT __attribute__((target_clones("avx2", "default")))
#else
#define KEV_HOT
#endif

namespace kev::ops::photos {

namespace {

constexpr float PI_F = 3.14159265358979323846f;

float sinc(float t) {
    if (t == 0.0f)
        return 1.0f;
    const float a = t * PI_F;
    return static_cast<float>(std::sin(static_cast<double>(a))) / a;
}

constexpr std::uint32_t LANES = 8;                 // output rows resampled together
constexpr std::uint32_t CHUNK = 512;               // floats of a row kept in the first-level cache
constexpr std::uint64_t RING_BYTES = 64ull << 20;  // converted source rows kept at most

// Eight floats operated on element by element: each lane is rounded exactly like a scalar.
typedef float v8f __attribute__((vector_size(32)));
typedef std::int32_t v8i __attribute__((vector_size(32)));
typedef std::uint8_t v8b __attribute__((vector_size(8)));

inline v8f load8(const float* p) {
    v8f v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline v8f load8(const std::uint8_t* p) {
    v8b b;
    std::memcpy(&b, p, sizeof b);
    return __builtin_convertvector(b, v8f);
}

inline void store8(float* p, v8f v) {
    std::memcpy(p, &v, sizeof v);
}

// Rows pass for up to LANES output rows over one chunk of the row: acc[r][j] is the weighted
// sum of the source rows of output row y0 + r, added in increasing source row order.
// row_of(i) points at source row i, offset to the chunk (bytes or converted floats).
template <class RowOf>
inline __attribute__((always_inline)) void rows_chunk_from(RowOf row_of, const LanczosTaps& t,
                                                           std::uint32_t y0, std::uint32_t n,
                                                           std::size_t len, float* acc) {
    for (std::uint32_t r = 0; r < n; ++r) {
        float* a = acc + std::size_t{r} * CHUNK;
        const std::uint32_t y = y0 + r;
        const float* w = t.weights.data() + t.offset[y];
        const std::uint32_t first = t.first[y];
        const std::uint32_t taps = t.count[y];
        std::size_t j = 0;
        for (; j + 32 <= len; j += 32) {
            v8f a0 = {}, a1 = {}, a2 = {}, a3 = {};
            for (std::uint32_t k = 0; k < taps; ++k) {
                const auto* s = row_of(first + k) + j;
                const float wk = w[k];
                a0 = a0 + load8(s) * wk;
                a1 = a1 + load8(s + 8) * wk;
                a2 = a2 + load8(s + 16) * wk;
                a3 = a3 + load8(s + 24) * wk;
            }
            store8(a + j, a0);
            store8(a + j + 8, a1);
            store8(a + j + 16, a2);
            store8(a + j + 24, a3);
        }
        for (; j < len; ++j) {
            float sum = 0.0f;
            for (std::uint32_t k = 0; k < taps; ++k)
                sum = sum + static_cast<float>(row_of(first + k)[j]) * w[k];
            a[j] = sum;
        }
    }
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

// The rows pass reading the converted rows of the ring.
KEV_HOT void rows_chunk_ring(const float* ring, std::size_t ring_stride, std::uint32_t ring_rows,
                             const LanczosTaps& t, std::uint32_t y0, std::uint32_t n,
                             std::size_t j0, std::size_t len, float* acc) {
    rows_chunk_from(
        [&](std::uint32_t i) { return ring + std::size_t{i % ring_rows} * ring_stride + j0; }, t,
        y0, n, len, acc);
}

// Interleaves LANES rows: blk[j * LANES + r] = acc[r][j].
KEV_HOT void interleave(const float* acc, std::size_t len, float* blk) {
    for (std::size_t j = 0; j < len; ++j) {
        float* b = blk + j * LANES;
        for (std::uint32_t r = 0; r < LANES; ++r)
            b[r] = acc[std::size_t{r} * CHUNK + j];
    }
}

// Clamped to 0…255 and rounded half away from zero (the values are never negative here,
// so truncation plus a carry at a fraction of one half is exact).
inline v8i to_bytes(v8f v) {
    const v8f zero = {};
    const v8f top = zero + 255.0f;
    v = v < zero ? zero : v;
    v = v > top ? top : v;
    const v8i t = __builtin_convertvector(v, v8i);
    const v8f f = v - __builtin_convertvector(t, v8f);
    return t - (f >= 0.5f);  // a true comparison is −1
}

// Eight rows' bytes of one output sample, stored together.
inline void store_bytes(std::uint8_t* o, v8f v) {
    const v8b b = __builtin_convertvector(to_bytes(v), v8b);  // 0…255, exact
    std::memcpy(o, &b, sizeof b);
}
// The same sums kept as they are, for a pass that another pass follows.
inline void store_bytes(float* o, v8f v) {
    store8(o, v);
}

// One value as to_bytes gives it.
inline std::uint8_t to_byte(float v) {
    v = v < 0.0f ? 0.0f : v;
    v = v > 255.0f ? 255.0f : v;
    const auto t = static_cast<std::int32_t>(v);
    const float f = v - static_cast<float>(t);
    return static_cast<std::uint8_t>(t + (f >= 0.5f ? 1 : 0));
}

// Columns pass over interleaved rows: each output sample is a sum over source columns in
// increasing order, for LANES rows at once. Two output columns are summed side by side so
// that their independent sums overlap in the processor; each keeps its own order.
template <std::uint32_t C, class Out>
KEV_HOT void columns_pass(const float* blk, const LanczosTaps& t, std::uint32_t out_w,
                          Out* staged) {
    constexpr std::size_t STEP = std::size_t{C} * LANES;
    std::uint32_t x = 0;
    for (; x + 1 < out_w; x += 2) {
        v8f a[C] = {}, b[C] = {};
        const float* wa = t.weights.data() + t.offset[x];
        const float* wb = t.weights.data() + t.offset[x + 1];
        const float* pa = blk + std::size_t{t.first[x]} * STEP;
        const float* pb = blk + std::size_t{t.first[x + 1]} * STEP;
        const std::uint32_t na = t.count[x];
        const std::uint32_t nb = t.count[x + 1];
        const std::uint32_t both = std::min(na, nb);
        std::uint32_t k = 0;
        for (; k < both; ++k) {
            const float wka = wa[k];
            const float wkb = wb[k];
            for (std::uint32_t c = 0; c < C; ++c) {
                a[c] = a[c] + load8(pa + k * STEP + c * LANES) * wka;
                b[c] = b[c] + load8(pb + k * STEP + c * LANES) * wkb;
            }
        }
        for (std::uint32_t ka = k; ka < na; ++ka) {
            for (std::uint32_t c = 0; c < C; ++c)
                a[c] = a[c] + load8(pa + ka * STEP + c * LANES) * wa[ka];
        }
        for (std::uint32_t kb = k; kb < nb; ++kb) {
            for (std::uint32_t c = 0; c < C; ++c)
                b[c] = b[c] + load8(pb + kb * STEP + c * LANES) * wb[kb];
        }
        Out* o = staged + std::size_t{x} * STEP;
        for (std::uint32_t c = 0; c < C; ++c) {
            store_bytes(o + c * LANES, a[c]);
            store_bytes(o + STEP + c * LANES, b[c]);
        }
    }
    for (; x < out_w; ++x) {
        v8f a[C] = {};
        const float* w = t.weights.data() + t.offset[x];
        const float* p = blk + std::size_t{t.first[x]} * STEP;
        for (std::uint32_t k = 0; k < t.count[x]; ++k) {
            for (std::uint32_t c = 0; c < C; ++c)
                a[c] = a[c] + load8(p + k * STEP + c * LANES) * w[k];
        }
        Out* o = staged + std::size_t{x} * STEP;
        for (std::uint32_t c = 0; c < C; ++c)
            store_bytes(o + c * LANES, a[c]);
    }
}

// Floats on 64-byte boundaries, so that vector loads do not straddle cache lines.
class FloatBuffer {
  public:
    explicit FloatBuffer(std::size_t n)
        : data_(n ? static_cast<float*>(::operator new (n * sizeof(float), std::align_val_t{64}))
                  : nullptr) {
        if (n)
            std::memset(data_, 0, n * sizeof(float));
    }
    ~FloatBuffer() {
        if (data_)
            ::operator delete (data_, std::align_val_t{64});
    }
    FloatBuffer(const FloatBuffer&) = delete;
    FloatBuffer& operator=(const FloatBuffer&) = delete;
    float* data() { return data_; }

  private:
    float* data_;
};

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

// The largest window of source rows one block of output rows reads.
std::uint32_t window_rows(const LanczosTaps& vt, std::uint32_t out_h) {
    std::uint32_t span = 0;
    for (std::uint32_t y0 = 0; y0 < out_h; y0 += LANES) {
        const std::uint32_t last = std::min(out_h, y0 + LANES) - 1;
        span = std::max(span, vt.first[last] + vt.count[last] - vt.first[y0]);
    }
    return span;
}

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

// The ring of turned columns: one block's window and the batch of rows that came last.
std::uint32_t turned_ring_columns(const LanczosTaps& ht, std::uint32_t out_w) {
    return window_rows(ht, out_w) + LANES;
}

// Orientations 5 to 8 turn the picture a quarter: its columns are the stored rows (the last
// one first with `last_row_first`), each read from its end with `mirrored`. The first pass
// (down the turned picture) runs along each stored row as it comes, the second (across it)
// over the turned columns kept in a ring; every sum is the one resample() makes of the turned
// picture, in the same order.
template <std::uint32_t C>
std::optional<Image> resample_turned(RowFeed& feed, std::uint32_t src_w, std::uint32_t src_h,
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
    switch (channels) {
        case 1:
            return resample_turned<1>(feed, src_w, src_h, last_first, mirrored, width, height,
                                      storage);
        case 2:
            return resample_turned<2>(feed, src_w, src_h, last_first, mirrored, width, height,
                                      storage);
        case 3:
            return resample_turned<3>(feed, src_w, src_h, last_first, mirrored, width, height,
                                      storage);
        default:
            return resample_turned<4>(feed, src_w, src_h, last_first, mirrored, width, height,
                                      storage);
    }
}

}  // namespace kev::ops::photos
