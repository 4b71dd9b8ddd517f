// Built with -fno-fast-math -ffp-contract=off: every product and sum must be rounded on its
// own, as the hash recipe demands; a fused multiply-add would flip bits.
#include "ops/photos/lanczos.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__GNUC__) && defined(__x86_64__) && defined(__linux__) && !defined(__clang__)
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

constexpr std::uint32_t LANES = 8;    // output rows resampled together
constexpr std::uint32_t CHUNK = 512;  // floats of a row kept in the first-level cache

// Rows pass for LANES output rows over one chunk of the row: acc[r][j] is the weighted sum
// of the source rows of output row y0 + r, added in increasing source row order.
KEV_HOT void rows_chunk(const std::uint8_t* src, std::size_t stride, const LanczosTaps& t,
                        std::uint32_t y0, std::uint32_t n, std::size_t j0, std::size_t len,
                        float* acc) {
    for (std::uint32_t r = 0; r < n; ++r) {
        float* a = acc + std::size_t{r} * CHUNK;
        for (std::size_t j = 0; j < len; ++j)
            a[j] = 0.0f;
        const std::uint32_t y = y0 + r;
        const float* w = t.weights.data() + t.offset[y];
        const std::uint8_t* s = src + std::size_t{t.first[y]} * stride + j0;
        for (std::uint32_t k = 0; k < t.count[y]; ++k, s += stride) {
            const float wk = w[k];
            for (std::size_t j = 0; j < len; ++j)
                a[j] = a[j] + static_cast<float>(s[j]) * wk;
        }
    }
}

// Interleaves LANES rows: blk[j * LANES + r] = acc[r][j].
KEV_HOT void interleave(const float* acc, std::size_t len, float* blk) {
    for (std::size_t j = 0; j < len; ++j) {
        float* b = blk + j * LANES;
        for (std::uint32_t r = 0; r < LANES; ++r)
            b[r] = acc[std::size_t{r} * CHUNK + j];
    }
}

inline std::uint8_t to_byte(float v) {
    v = v < 0.0f ? 0.0f : (v > 255.0f ? 255.0f : v);
    const int t = static_cast<int>(v);
    const float f = v - static_cast<float>(t);
    return static_cast<std::uint8_t>(t + (f >= 0.5f ? 1 : 0));
}

// Columns pass over interleaved rows: each output sample is a sum over source columns in
// increasing order, for LANES rows at once; then clamped and rounded half away from zero.
template <std::uint32_t C>
KEV_HOT void columns_pass(const float* blk, const LanczosTaps& t, std::uint32_t out_w,
                          std::uint8_t* staged) {
    for (std::uint32_t x = 0; x < out_w; ++x) {
        float acc[C][LANES] = {};
        const float* w = t.weights.data() + t.offset[x];
        const float* p = blk + std::size_t{t.first[x]} * C * LANES;
        for (std::uint32_t k = 0; k < t.count[x]; ++k, p += C * LANES) {
            const float wk = w[k];
            for (std::uint32_t c = 0; c < C; ++c) {
                for (std::uint32_t r = 0; r < LANES; ++r) {
                    acc[c][r] = acc[c][r] + p[c * LANES + r] * wk;
                }
            }
        }
        std::uint8_t* o = staged + std::size_t{x} * C * LANES;
        for (std::uint32_t c = 0; c < C; ++c) {
            for (std::uint32_t r = 0; r < LANES; ++r)
                o[c * LANES + r] = to_byte(acc[c][r]);
        }
    }
}

template <std::uint32_t C>
Image resample(const Image& src, std::uint32_t out_w, std::uint32_t out_h) {
    const LanczosTaps vt = lanczos3_taps(src.height, out_h);
    const LanczosTaps ht = lanczos3_taps(src.width, out_w);
    Image out;
    out.width = out_w;
    out.height = out_h;
    out.channels = C;
    out.pixels.resize(out.pixel_count() * C);

    const std::size_t row_len = src.stride();
    const std::size_t out_len = out.stride();
    std::vector<float> acc(std::size_t{LANES} * CHUNK, 0.0f);
    std::vector<float> blk(row_len * LANES, 0.0f);
    std::vector<std::uint8_t> staged(out_len * LANES);

    for (std::uint32_t y0 = 0; y0 < out_h; y0 += LANES) {
        const std::uint32_t n = std::min(LANES, out_h - y0);
        for (std::size_t j0 = 0; j0 < row_len; j0 += CHUNK) {
            const std::size_t len = std::min<std::size_t>(CHUNK, row_len - j0);
            rows_chunk(src.pixels.data(), row_len, vt, y0, n, j0, len, acc.data());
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
    switch (src.channels) {
        case 1:
            return resample<1>(src, width, height);
        case 2:
            return resample<2>(src, width, height);
        case 3:
            return resample<3>(src, width, height);
        default:
            return resample<4>(src, width, height);
    }
}

}  // namespace kev::ops::photos
