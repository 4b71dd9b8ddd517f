#include <gtest/gtest.h>

#include "ops/photos/exif.h"
#include "ops/photos/fixtures.h"
#include "ops/photos/orientation.h"

namespace kev::ops::photos {
namespace {

TEST(PhotosExif, App1PayloadIsFoundBeforeTheScanOnly) {
    const std::string jpeg = test::jpeg_of(test::make_pattern(8, 8));
    const auto block = test::exif_block(6);
    auto found = exif_app1_payload(bytes_of(test::with_app1(jpeg, block)));
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(*found, block);

    EXPECT_FALSE(exif_app1_payload(bytes_of(jpeg)).has_value());  // JFIF only
    EXPECT_FALSE(exif_app1_payload(bytes_of("\xFF\xD8")).has_value());
    EXPECT_FALSE(exif_app1_payload(bytes_of("PNG-ish bytes")).has_value());
    // An APP1 that is not Exif (XMP) is passed over.
    const std::string xmp = "http://ns.adobe.com/xap/1.0/";
    std::string with_xmp = test::with_app1(jpeg, std::vector<std::uint8_t>(xmp.begin(), xmp.end()));
    EXPECT_FALSE(exif_app1_payload(bytes_of(with_xmp)).has_value());
    auto second = exif_app1_payload(
        bytes_of(test::with_app1(test::with_app1(jpeg, block), {xmp.begin(), xmp.end()})));
    EXPECT_EQ(second, block);
    // A segment that runs past the end.
    std::string cut = test::with_app1(jpeg, block).substr(0, 20);
    EXPECT_FALSE(exif_app1_payload(bytes_of(cut)).has_value());
}

TEST(PhotosExif, OrientationReadAndResetInBothByteOrders) {
    // A LONG value is honoured like a SHORT one and reset in its full width (a big-endian one
    // keeps its value in the last of its four bytes).
    for (bool long_value : {false, true}) {
        for (bool le : {true, false}) {
            for (int o = 1; o <= 8; ++o) {
                auto block = test::exif_block(o, le, 2, long_value);
                EXPECT_EQ(exif_orientation(block), o) << le << long_value;
                auto copy = block;
                ASSERT_TRUE(exif_reset_orientation(copy));
                EXPECT_EQ(copy, test::exif_block(1, le, 2, long_value)) << o << le << long_value;
            }
        }
    }
    EXPECT_EQ(exif_orientation(test::exif_block(9)), std::nullopt);
    EXPECT_EQ(exif_orientation(test::exif_block(0)), std::nullopt);
}

TEST(PhotosExif, MalformedBlocksStayUnchanged) {
    auto wrong_type = test::exif_block(6);
    wrong_type[6 + 8 + 2 + 12 + 2] = 7;  // orientation entry typed UNDEFINED
    auto truncated = test::exif_block(6);
    truncated.resize(truncated.size() - 8);  // the entry no longer lies inside
    auto bad_mark = test::exif_block(6);
    bad_mark[6] = 'X';
    auto far_ifd = test::exif_block(6);
    far_ifd[10] = 0xF0;  // IFD0 beyond the block
    for (auto* b : {&wrong_type, &truncated, &bad_mark, &far_ifd}) {
        const auto before = *b;
        EXPECT_EQ(exif_orientation(*b), std::nullopt);
        EXPECT_FALSE(exif_reset_orientation(*b));
        EXPECT_EQ(*b, before);
    }
}

TEST(PhotosOrientation, AllEightValuesOnAnAsymmetricImage) {
    // 3 × 2 grey:  1 2 3
    //              4 5 6
    const Image src{3, 2, 1, {1, 2, 3, 4, 5, 6}};
    struct Case {
        int o;
        std::uint32_t w, h;
        std::vector<std::uint8_t> px;
    };
    const Case cases[] = {
        {1, 3, 2, {1, 2, 3, 4, 5, 6}}, {2, 3, 2, {3, 2, 1, 6, 5, 4}}, {3, 3, 2, {6, 5, 4, 3, 2, 1}},
        {4, 3, 2, {4, 5, 6, 1, 2, 3}}, {5, 2, 3, {1, 4, 2, 5, 3, 6}}, {6, 2, 3, {4, 1, 5, 2, 6, 3}},
        {7, 2, 3, {6, 3, 5, 2, 4, 1}}, {8, 2, 3, {3, 6, 2, 5, 1, 4}},
    };
    for (const auto& c : cases) {
        const Image out = apply_orientation(src, c.o);
        EXPECT_EQ(out.width, c.w) << c.o;
        EXPECT_EQ(out.height, c.h) << c.o;
        EXPECT_EQ(out.pixels, c.px) << c.o;
    }
    // Colour pixels move as a whole.
    const Image rgb = test::make_noise(67, 45, 3, 9);
    const Image back = apply_orientation(apply_orientation(rgb, 6), 8);
    EXPECT_EQ(back.pixels, rgb.pixels);
}

}  // namespace
}  // namespace kev::ops::photos
