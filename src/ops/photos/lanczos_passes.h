// The passes the Lanczos resampler is made of, shared by the straight and the turned picture.
// Internal to the photo library; its files are built with -fno-fast-math -ffp-contract=off.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

#include "ops/photos/lanczos.h"

// The thread sanitizer instruments the clones' resolver, which the loader runs before the
// sanitizer's runtime is up, so its builds keep the one plain version.
#if defined(__GNUC__) && defined(__x86_64__) && defined(__linux__) && !defined(__clang__) && \
    !defined(__SANITIZE_THREAD__)
// Wider vectors for the hot loops where the processor has them; the values are the same.
#define KEV_HOT __attribute__((target_clones("avx2", "default")))
#else
#define KEV_HOT
#endif

namespace kev::ops::photos::lanczos_detail {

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

// The rows pass reading converted rows kept in a ring of `ring_rows` rows.
void rows_chunk_ring(const float* ring, std::size_t ring_stride, std::uint32_t ring_rows,
                     const LanczosTaps& t, std::uint32_t y0, std::uint32_t n, std::size_t j0,
                     std::size_t len, float* acc);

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

// The largest window of source rows one block of output rows reads.
std::uint32_t window_rows(const LanczosTaps& vt, std::uint32_t out_h);

// The ring of turned columns: one block's window and the batch of rows that came last.
std::uint32_t turned_ring_columns(const LanczosTaps& ht, std::uint32_t out_w);

// Orientations 5 to 8: see lanczos_turned.cpp.
std::optional<Image> resample_turned(RowFeed& feed, std::uint32_t channels, std::uint32_t src_w,
                                     std::uint32_t src_h, bool last_row_first, bool mirrored,
                                     std::uint32_t out_w, std::uint32_t out_h,
                                     std::vector<std::uint8_t>* storage);

}  // namespace kev::ops::photos::lanczos_detail
