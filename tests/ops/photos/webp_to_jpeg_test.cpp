/*
 * Converts files on disk with webp_to_jpeg, then reads the output back, inspecting its frame
 * header and decoding it. Inputs are WebP and PNG under names that may not match their content.
 * The failure cases check which path opens the error text, the input's or the output's, and what
 * is left at the destination.
 */
#include "ops/photos/webp_to_jpeg.h"

#include <gtest/gtest.h>

#include "ops/photos/fixtures.h"
#include "ops/photos/jpeg_codec.h"
#include "ops/photos/webp_codec.h"

namespace kev::ops::photos {
namespace {

namespace fs = std::filesystem;

// Baseline frame with every component at sampling factor 1×1.
bool baseline_444(const std::string& jpeg) {
    // Offsets count from the marker: two bytes of marker, two of length, one of precision and four
    // of dimensions put the component count at 9. Each component then takes three bytes with its
    // sampling in the middle, at 11, 14 and 17. The value 0x11 means 1 horizontally and 1
    // vertically.
    const auto sof = jpeg.find("\xFF\xC0");
    if (sof == std::string::npos)
        return false;
    const int comps = static_cast<unsigned char>(jpeg[sof + 9]);
    for (int i = 0; i < comps; ++i) {
        if (static_cast<unsigned char>(jpeg[sof + 11 + 3 * i]) != 0x11)
            return false;
    }
    return comps == 3;
}

TEST(PhotosWebpToJpeg, ConvertsByContentIntoANewFolder) {
    test::TempDir dir;
    auto webp = encode_webp_rgb(test::make_pattern(40, 30), 80);
    ASSERT_TRUE(webp.ok());
    const fs::path src = dir.path() / "picture.dat";  // the name says nothing
    test::write_file(src, webp.value());
    // Neither parent folder exists yet, so the conversion has to create both.
    const fs::path dst = dir.path() / "new" / "deeper" / "out.jpg";
    ASSERT_TRUE(webp_to_jpeg(src, dst).ok());
    const std::string jpeg = test::read_all(dst);
    EXPECT_TRUE(baseline_444(jpeg));
    auto img = decode_jpeg(bytes_of(jpeg));
    ASSERT_TRUE(img.ok());
    EXPECT_EQ(img->width, 40u);
    EXPECT_EQ(img->height, 30u);
}

TEST(PhotosWebpToJpeg, AlphaAndGreyBecomeRgb) {
    test::TempDir dir;
    // Two channels are grey with alpha, four are RGB with alpha. The second round also writes over
    // the first round's output.
    for (std::uint32_t channels : {2u, 4u}) {
        const fs::path src = dir.path() / "a.png";
        test::write_file(src, test::png_of(test::make_noise(9, 7, channels, 1)));
        ASSERT_TRUE(webp_to_jpeg(src, dir.path() / "a.jpg").ok());
        const std::string jpeg = test::read_all(dir.path() / "a.jpg");
        EXPECT_TRUE(baseline_444(jpeg));
        auto img = decode_jpeg(bytes_of(jpeg));
        ASSERT_TRUE(img.ok());
        EXPECT_EQ(img->channels, 3u);
    }
}

TEST(PhotosWebpToJpeg, ErrorTexts) {
    test::TempDir dir;
    const fs::path missing = dir.path() / "missing.webp";
    const fs::path text = dir.path() / "text.webp";
    test::write_file(text, "hello");
    const fs::path good = dir.path() / "good.png";
    test::write_file(good, test::png_of(test::make_flat(4, 4, 3, 1)));
    test::write_file(dir.path() / "file", "x");

    auto st = webp_to_jpeg(missing, dir.path() / "o.jpg");
    ASSERT_FALSE(st.ok());
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(st.error().top().rfind(missing.string() + ": ", 0), 0u);

    st = webp_to_jpeg(text, dir.path() / "o.jpg");
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().top(), text.string() + ": формат изображения не распознан");

    // The folder cannot be made: the file system's text alone.
    st = webp_to_jpeg(good, dir.path() / "file" / "o.jpg");
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().top().find(dir.path().string()), std::string::npos);

    // Too large for JPEG: no file is left where there was none.
    test::write_file(dir.path() / "wide.png", test::png_of(test::make_flat(70000, 1, 3, 5)));
    // JPEG stores the width in 16 bits, so 70000 cannot be written. The input reads well, and the
    // error therefore names the output.
    st = webp_to_jpeg(dir.path() / "wide.png", dir.path() / "wide.jpg");
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().top().rfind((dir.path() / "wide.jpg").string() + ": ", 0), 0u);
    EXPECT_FALSE(fs::exists(dir.path() / "wide.jpg"));

    // An existing output stays whole when the input fails.
    test::write_file(dir.path() / "keep.jpg", "old");
    EXPECT_FALSE(webp_to_jpeg(text, dir.path() / "keep.jpg").ok());
    EXPECT_EQ(test::read_all(dir.path() / "keep.jpg"), "old");
}

}  // namespace
}  // namespace kev::ops::photos
