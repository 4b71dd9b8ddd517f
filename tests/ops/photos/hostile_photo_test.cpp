// Photos made to cost far more memory than their size, and damaged photos: each is refused
// or decoded within bounds, before the large buffer is made.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <zlib.h>

#include <filesystem>
#include <string>

#include "ops/photos/convert_photo.h"
#include "ops/photos/fixtures.h"
#include "ops/photos/image_decode.h"

namespace kev::ops::photos {
namespace {

namespace fs = std::filesystem;

std::string be32(std::uint32_t n) {
    std::string out;
    for (int i = 3; i >= 0; --i)
        out.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
    return out;
}

// A chunk whose length field may claim more than its data holds.
std::string chunk(const char* type, const std::string& data,
                  std::optional<std::uint32_t> claimed = std::nullopt) {
    std::string body = std::string(type, 4) + data;
    const auto crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
    return be32(claimed.value_or(static_cast<std::uint32_t>(data.size()))) + body + be32(crc);
}

std::string deflated(const std::string& data) {
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &size,
              reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()), 9);
    out.resize(size);
    return out;
}

// A real PNG with extra chunks put right after its header chunk.
std::string with_chunks_after_header(const std::string& png, const std::string& extra) {
    const std::size_t after_ihdr = 8 + 8 + 13 + 4;
    return png.substr(0, after_ihdr) + extra + png.substr(after_ihdr);
}

std::string png_header(std::uint32_t w, std::uint32_t h, std::uint8_t colour) {
    const std::string ihdr = be32(w) + be32(h) + std::string{8, static_cast<char>(colour), 0, 0, 0};
    return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr);
}

// The process's peak resident memory in MiB (each test runs in its own process).
long peak_rss_mib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

// Compressed text inflates about a thousandfold, and libpng keeps every text chunk it reads.
TEST(PhotosHostile, PngChunksCannotMakeTheDecoderHoldGigabytes) {
    const Image picture = test::make_noise(16, 8, 3, 5);
    const std::string png = test::png_of(picture);
    const std::string ztxt =
        chunk("zTXt", std::string("Comment\0\0", 9) + deflated(std::string(7'900'000, 'a')));
    std::string many;
    for (int i = 0; i < 48; ++i)
        many += ztxt;
    struct Case {
        const char* what;
        std::string bytes;
        bool decodes;
    };
    const Case cases[] = {
        {"48 zTXt chunks of 7.9 MB each", with_chunks_after_header(png, many), true},
        {"a tEXt chunk claiming 2 GB",
         with_chunks_after_header(png, chunk("tEXt", "k", 0x7FFF0000)), false},
        {"a zTXt chunk claiming 2 GB",
         with_chunks_after_header(png, chunk("zTXt", "k\0\0", 0x7FFF0000)), false},
        {"an unknown chunk claiming 2 GB",
         with_chunks_after_header(png, chunk("prVt", "x", 0x7FFF0000)), false},
    };
    const long before = peak_rss_mib();
    for (const auto& c : cases) {
        auto got = decode_image(bytes_of(c.bytes));
        EXPECT_EQ(got.ok(), c.decodes) << c.what;
        if (got.ok()) {
            EXPECT_EQ(got->pixels, picture.pixels) << c.what;
        }
    }
    EXPECT_LT(peak_rss_mib() - before, 64) << "MiB more at the peak";
}

class PhotosHostileFiles : public ::testing::Test {
  protected:
    test::TempDir dir;
    fs::path out = dir.path() / "to_site" / "photos" / "x.webp";
};

// A grey picture fits the decode limit as one channel but not once it is made RGB.
TEST_F(PhotosHostileFiles, PngLimitCountsTheRgbBufferBeforeDecoding) {
    struct Case {
        const char* what;
        std::uint32_t width, height;
        std::uint8_t colour;
    };
    const Case cases[] = {
        {"grey 23000 × 23000", 23000, 23000, 0},
        {"grey with alpha 16000 × 16000", 16000, 16000, 4},
        {"palette 14000 × 14000", 14000, 14000, 3},
    };
    const long before = peak_rss_mib();
    for (const auto& c : cases) {
        std::string png = png_header(c.width, c.height, c.colour);
        if (c.colour == 3)
            png += chunk("PLTE", std::string(3, '\x80'));
        png += chunk("IDAT", deflated(std::string(1 << 16, '\0'))) + chunk("IEND", "");
        const fs::path src = dir.path() / "big.png";
        test::write_file(src, png);
        const Status st = convert_photo({src, out});
        ASSERT_FALSE(st.ok()) << c.what;
        EXPECT_EQ(
            st.error().top(),
            "Пропущен big.png: png не читается: изображение слишком большое для декодирования")
            << c.what;
    }
    EXPECT_LT(peak_rss_mib() - before, 64) << "MiB more at the peak";
}

// Outside preparation every decode once took what the picture asked for: a grey 23000² PNG
// of 514 KB took 2 GB in webp2jpg, a 13000² RGB preview 0.7 GB in the catalog. The one
// bounded decode counts the caller's later buffer and refuses from the header.
TEST(PhotosHostile, BoundedDecodeRefusesFromTheHeaderWithTheLaterBufferCounted) {
    auto png_of_size = [](std::uint32_t w, std::uint32_t h, std::uint8_t colour) {
        return png_header(w, h, colour) + chunk("IDAT", deflated(std::string(1 << 16, '\0'))) +
               chunk("IEND", "");
    };
    // A JPEG whose frame header claims 13000 × 13000: the SOF0 size fields are rewritten.
    std::string big_jpeg = test::jpeg_of(test::make_pattern(16, 16), 80);
    const auto sof = big_jpeg.find("\xFF\xC0");
    ASSERT_NE(sof, std::string::npos);
    for (int i : {5, 7})
        big_jpeg.replace(sof + static_cast<std::size_t>(i), 2, std::string{'\x32', '\xC8'});
    struct Case {
        const char* what;
        std::string bytes;
        std::uint32_t later;
        bool refused;
    };
    const Case cases[] = {
        {"grey 23000 × 23000 PNG", png_of_size(23000, 23000, 0), 0, true},
        {"RGB 13000 × 13000 PNG", png_of_size(13000, 13000, 2), 0, true},
        {"RGB 13000 × 13000 JPEG", big_jpeg, 1, true},
        // 100 MB of grey fits alone, not with an RGB copy beside it.
        {"grey 10000 × 10000 PNG with an RGB copy", png_of_size(10000, 10000, 0), 3, true},
        {"grey 10000 × 10000 PNG alone", png_of_size(10000, 10000, 0), 0, false},
    };
    const long before = peak_rss_mib();
    for (const auto& c : cases) {
        auto got = decode_image_bounded(bytes_of(c.bytes), c.later);
        ASSERT_FALSE(got.ok()) << c.what;  // the small IDAT cannot fill the big ones
        EXPECT_EQ(got.error() == IMAGE_TOO_LARGE, c.refused) << c.what << ": " << got.error();
    }
    EXPECT_LT(peak_rss_mib() - before, 160) << "MiB more at the peak";
    // A picture within the bound decodes as before.
    const Image small = test::make_noise(64, 48, 3, 2);
    auto fine = decode_image_bounded(bytes_of(test::png_of(small)), 3);
    ASSERT_TRUE(fine.ok()) << fine.error();
    EXPECT_EQ(fine->pixels, small.pixels);
}

}  // namespace
}  // namespace kev::ops::photos
