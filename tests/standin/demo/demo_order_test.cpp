// The demo's ready order has both kinds of sources: every photograph as a JPG and as a RAW
// file whose preview is the whole photograph, so preparing from RAW and copying RAW files work.
#include <fstream>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "ops/photos/raw_preview.h"
#include "standin/demo/demo_selection.h"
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

// Every frame is a child of its own: the selection never writes two frames under one name,
// however many frames the order has.
TEST(DemoOrder, EveryFrameGetsAChildsNameOfItsOwn) {
    for (std::size_t n : {13u, 52u, 400u}) {
        const auto names = kev::standin::demo::child_names(n);
        ASSERT_EQ(names.size(), n);
        EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), n);
        EXPECT_EQ(names.front(), "Алексеева Мария");
    }
    const auto layout = kev::standin::demo::selection_layout(
        {"11А", 4101, 77}, {{"Demo", "IMG_0001.webp"}, {"Demo 2", "IMG_2001.webp"}});
    std::set<std::string> targets;
    for (const auto& photo : layout.at("photos"))
        targets.insert(photo.at("dst").get<std::string>());
    EXPECT_EQ(targets.size(), 2u);
}

}  // namespace
