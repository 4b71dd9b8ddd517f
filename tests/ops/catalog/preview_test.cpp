/*
 * Encodes flat grey RGBA images as base64 previews and decodes them back, to check the size, the
 * dropped alpha channel and that an image without pixels gives no preview.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <span>

#include "ops/catalog/photo_preview.h"
#include "ops/photos/webp_codec.h"
#include "util/base64.h"

namespace {

using namespace kev::ops;

photos::Image grey_rgba(std::uint32_t w, std::uint32_t h) {
    photos::Image img;
    img.width = w;
    img.height = h;
    img.channels = 4;
    img.pixels.assign(static_cast<std::size_t>(w) * h * 4, 200);
    return img;
}

TEST(CatalogPreview, FitsIntoTheBoxBothWaysAsRgbWebp) {
    struct Case {
        std::uint32_t w, h, want_w, want_h;
    };
    // The longer side becomes 1000 and the other follows in proportion, small pictures growing
    // too: 10x20 scales by 50 to 500x1000. For 3000x1 the height would be a third of a pixel and
    // is held at 1.
    for (const Case c : {Case{2000, 1500, 1000, 750}, Case{10, 20, 500, 1000},
                         Case{1000, 1000, 1000, 1000}, Case{3000, 1, 1000, 1}}) {
        const auto text = catalog::catalog_preview_base64(grey_rgba(c.w, c.h));
        ASSERT_TRUE(text) << c.w << "x" << c.h;
        const auto bytes = kev::base64::decode(*text);
        ASSERT_TRUE(bytes);
        const auto* data = reinterpret_cast<const std::uint8_t*>(bytes->data());
        const auto back = photos::decode_webp(std::span(data, bytes->size()));
        ASSERT_TRUE(back);
        EXPECT_EQ(back->width, c.want_w);
        EXPECT_EQ(back->height, c.want_h);
        EXPECT_EQ(back->channels, 3u);
    }
}

TEST(CatalogPreview, AnEmptyImageHasNoPreview) {
    EXPECT_FALSE(catalog::catalog_preview_base64(grey_rgba(0, 10)));
}

}  // namespace
