#include "ops/photos/lanczos.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>

#include "ops/photos/fixtures.h"
#include "ops/photos/orientation.h"

namespace kev::ops::photos {
namespace {

// Expected bits derived with reference_hashes.py (float32 emulated operation by operation).
TEST(PhotosLanczos, KernelValuesAreExactFloatBits) {
    struct Case {
        float x;
        std::uint32_t bits;
    };
    const Case cases[] = {
        {0.0f, 0x3f800000},   {0.5f, 0x3f1ba11c},    {1.0f, 0xb2c5ae88}, {1.5f, 0xbe0a5652},
        {-2.25f, 0x3cf5eeca}, {2.9999f, 0x30984ed3}, {0.1f, 0x3f7b5988}, {3.0f, 0x00000000},
        {-3.0f, 0x00000000},  {7.5f, 0x00000000},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(std::bit_cast<std::uint32_t>(lanczos3_kernel(c.x)), c.bits) << c.x;
    }
}

TEST(PhotosLanczos, TapsFollowTheRecipe) {
    const LanczosTaps t = lanczos3_taps(7, 3);
    ASSERT_EQ(t.first.size(), 3u);
    // Output 1: centre 3.5, support 7 → every source row 0…6.
    EXPECT_EQ(t.first[1], 0u);
    EXPECT_EQ(t.count[1], 7u);
    const std::uint32_t expected[] = {0xbd6f2886, 0x3d6f7acb, 0x3e95502c, 0x3ed54b16,
                                      0x3e95502c, 0x3d6f7acb, 0xbd6f2886};
    for (int k = 0; k < 7; ++k) {
        EXPECT_EQ(std::bit_cast<std::uint32_t>(t.weights[t.offset[1] + k]), expected[k]) << k;
    }
    // Enlarging keeps the support at 3 source samples each side, clamped to the edges.
    const LanczosTaps up = lanczos3_taps(4, 10);
    EXPECT_EQ(up.first[0], 0u);
    EXPECT_EQ(up.first[9], 0u);
    EXPECT_EQ(up.count[9], 4u);
}

// The recipe written out plainly: rows pass over the whole image into floats, then columns.
Image plain_resample(const Image& src, std::uint32_t w, std::uint32_t h) {
    const LanczosTaps vt = lanczos3_taps(src.height, h);
    const LanczosTaps ht = lanczos3_taps(src.width, w);
    const std::uint32_t c = src.channels;
    std::vector<float> mid(std::size_t{src.width} * h * c);
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < src.width * c; ++x) {
            float acc = 0.0f;
            for (std::uint32_t k = 0; k < vt.count[y]; ++k) {
                const float p = src.row(vt.first[y] + k)[x];
                const float prod = p * vt.weights[vt.offset[y] + k];
                acc = acc + prod;
            }
            mid[std::size_t{y} * src.width * c + x] = acc;
        }
    }
    Image out{w, h, c, std::vector<std::uint8_t>(std::size_t{w} * h * c)};
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            for (std::uint32_t ch = 0; ch < c; ++ch) {
                float acc = 0.0f;
                for (std::uint32_t k = 0; k < ht.count[x]; ++k) {
                    const float p = mid[(std::size_t{y} * src.width + ht.first[x] + k) * c + ch];
                    const float prod = p * ht.weights[ht.offset[x] + k];
                    acc = acc + prod;
                }
                acc = std::min(255.0f, std::max(0.0f, acc));
                out.row(y)[std::size_t{x} * c + ch] = static_cast<std::uint8_t>(std::round(acc));
            }
        }
    }
    return out;
}

TEST(PhotosLanczos, FastPathMatchesThePlainRecipeBitForBit) {
    struct Case {
        std::uint32_t sw, sh, c, dw, dh;
    };
    const Case cases[] = {
        {640, 427, 3, 350, 233},  // downscale, row tail shorter than a block
        {37, 23, 3, 100, 61},     // enlarge
        {513, 9, 1, 17, 16},      // grey, wider than one chunk
        {300, 300, 3, 64, 64},    // hash size
        {1, 1, 3, 5, 3},          // a single pixel
        {10, 1, 3, 3500, 350},    // extreme enlargement
        {50, 40, 4, 50, 20},      // one side unchanged, alpha kept
        {90, 70, 2, 31, 70},
    };
    for (const auto& c : cases) {
        const Image src = test::make_noise(c.sw, c.sh, c.c, c.sw * 131 + c.dh);
        const Image fast = resample_lanczos3(src, c.dw, c.dh);
        const Image plain = plain_resample(src, c.dw, c.dh);
        ASSERT_EQ(fast.width, c.dw);
        ASSERT_EQ(fast.height, c.dh);
        ASSERT_EQ(fast.channels, c.c);
        EXPECT_TRUE(fast.pixels == plain.pixels)
            << c.sw << "x" << c.sh << " → " << c.dw << "x" << c.dh;
    }
}

struct ImageFeed : RowFeed {
    const Image& img;
    std::uint32_t next = 0;
    std::uint32_t fail_at;
    ImageFeed(const Image& i, std::uint32_t f = UINT32_MAX) : img(i), fail_at(f) {}
    bool next_row(std::uint8_t* dst) override {
        if (next == fail_at || next >= img.height)
            return false;
        std::memcpy(dst, img.row(next++), img.stride());
        return true;
    }
};

TEST(PhotosLanczos, StreamingGivesTheSameValues) {
    struct Case {
        std::uint32_t sw, sh, c, dw, dh;
    };
    const Case cases[] = {
        {640, 427, 3, 350, 233}, {37, 23, 3, 100, 61}, {300, 300, 1, 64, 64}, {90, 70, 3, 90, 20}};
    for (const auto& c : cases) {
        const Image src = test::make_noise(c.sw, c.sh, c.c, c.sw + c.dw);
        ASSERT_TRUE(lanczos3_streams(c.sw, c.sh, c.c, c.dw, c.dh));
        ImageFeed feed(src);
        const auto streamed = resample_lanczos3_stream(c.sw, c.sh, c.c, feed, c.dw, c.dh);
        ASSERT_TRUE(streamed.has_value());
        EXPECT_TRUE(streamed->pixels == resample_lanczos3(src, c.dw, c.dh).pixels) << c.sw;
    }
    const Image src = test::make_noise(50, 40, 3, 1);
    ImageFeed broken(src, 20);
    EXPECT_FALSE(resample_lanczos3_stream(50, 40, 3, broken, 25, 20).has_value());
    EXPECT_FALSE(lanczos3_streams(50, 40, 3, 50, 40));
}

// A photo taken with the camera turned is resampled from its stored rows as they come; the
// values are those of the whole picture turned first and resampled after, in every
// orientation, shrunk or enlarged, with sides that leave part of a block of eight over.
TEST(PhotosLanczos, TurnedStreamingGivesTheValuesOfTheWholeTurnedPicture) {
    struct Case {
        std::uint32_t sw, sh, c, dw, dh;  // the wanted size is that of the turned picture
    };
    const Case cases[] = {
        {640, 427, 3, 233, 350}, {427, 640, 3, 350, 233}, {101, 67, 1, 30, 45},
        {37, 23, 3, 61, 100},    {300, 300, 4, 64, 64},   {90, 70, 2, 17, 90},
    };
    for (const auto& c : cases) {
        const Image src = test::make_noise(c.sw, c.sh, c.c, c.sw * 7 + c.c);
        for (int o = 2; o <= 8; ++o) {
            SCOPED_TRACE(std::to_string(c.sw) + "x" + std::to_string(c.sh) + "x" +
                         std::to_string(c.c) + " orientation " + std::to_string(o));
            const Image turned = apply_orientation(src, o);
            // A half turn or a mirror keeps the sides: the wanted size is taken as turned.
            const bool quarter = orientation_swaps_sides(o);
            const std::uint32_t dw = quarter ? c.dw : c.dh;
            const std::uint32_t dh = quarter ? c.dh : c.dw;
            ASSERT_TRUE(lanczos3_streams_oriented(c.sw, c.sh, c.c, o, dw, dh));
            ImageFeed feed(src);
            const auto streamed =
                resample_lanczos3_stream_oriented(c.sw, c.sh, c.c, o, feed, dw, dh);
            ASSERT_TRUE(streamed.has_value());
            const Image want = resample_lanczos3(turned, dw, dh);
            EXPECT_EQ(streamed->width, want.width);
            EXPECT_EQ(streamed->height, want.height);
            EXPECT_TRUE(streamed->pixels == want.pixels);
        }
    }
    // A feed that breaks off gives nothing; the turned size itself is no change of size.
    const Image src = test::make_noise(50, 40, 3, 1);
    for (int o : {3, 6, 8}) {
        ImageFeed broken(src, 20);
        EXPECT_FALSE(resample_lanczos3_stream_oriented(50, 40, 3, o, broken, 20, 25).has_value());
    }
    EXPECT_FALSE(lanczos3_streams_oriented(50, 40, 3, 6, 40, 50));
    EXPECT_FALSE(lanczos3_streams_oriented(50, 40, 3, 3, 50, 40));
}

TEST(PhotosLanczos, SameSizeIsAnUnchangedCopy) {
    const Image src = test::make_noise(17, 16, 1, 5);
    EXPECT_EQ(resample_lanczos3(src, 17, 16).pixels, src.pixels);
}

}  // namespace
}  // namespace kev::ops::photos
