// The demo's ready order has both kinds of sources: every photograph as a JPG and as a RAW
// file whose preview is the whole photograph, so preparing from RAW and copying RAW files work.
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "ops/photos/raw_preview.h"
#include "standin/demo/demo_service.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> bytes_of(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

TEST(DemoOrder, EveryPhotographHasARawFileWithItsFullPreview) {
    kev::testing::TempDir dir("kev-demo-order");
    kev::standin::ServiceStandin services;
    kev::standin::demo::DemoService demo(services, dir.path() / "state");
    const fs::path order = demo.make_demo_order(dir.path() / "orders");
    const fs::path shoot = order / "capturedphotos" / "Demo";
    std::size_t photos = 0;
    for (const auto& jpg : fs::directory_iterator(shoot / "jpg")) {
        ++photos;
        const std::string stem = jpg.path().stem().string();
        SCOPED_TRACE(stem);
        const fs::path raw = shoot / "cr3" / (stem + ".CR3");
        ASSERT_TRUE(fs::is_regular_file(raw));
        const auto photo = bytes_of(jpg.path());
        const auto size = kev::ops::photos::read_jpeg_size(photo);
        ASSERT_TRUE(size.has_value());
        const auto preview = kev::ops::photos::choose_raw_preview(bytes_of(raw));
        ASSERT_TRUE(preview.has_value());
        EXPECT_EQ(preview->size.width, size->width);
        EXPECT_EQ(preview->size.height, size->height);
    }
    EXPECT_GE(photos, 10u);
    // A second start keeps the files it finds.
    const auto before = fs::last_write_time(shoot / "cr3" / "IMG_0001.CR3");
    demo.make_demo_order(dir.path() / "orders");
    EXPECT_EQ(fs::last_write_time(shoot / "cr3" / "IMG_0001.CR3"), before);
}

}  // namespace
