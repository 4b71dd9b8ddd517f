/*
 * Checks the three steps between an album folder and a page: finding files by extension, naming
 * them relative to the root, and packing an image as base64 WebP. The tests build real files in a
 * temporary folder, since the code under test reads the disk. For images the path runs full
 * circle: fixture pixels are encoded, written, passed to encode_webp_payload, then decoded again
 * by webp_of so that size and colour can be compared. Failures are expected as empty results.
 */
#include "ops/layouts/payload.h"

#include <gtest/gtest.h>

#include <span>

#include "ops/photos/fixtures.h"
#include "ops/photos/webp_codec.h"
#include "util/base64.h"

namespace kev::ops::layouts {
namespace {

namespace fs = std::filesystem;
using photos::test::jpeg_of;
using photos::test::make_flat;
using photos::test::make_pattern;
using photos::test::png_of;
using photos::test::write_file;

// Keeps the order of the found paths, so comparing the result also checks the sorting.
std::vector<std::string> relative_names(const fs::path& root, const std::vector<fs::path>& found) {
    std::vector<std::string> out;
    for (const auto& p : found)
        out.push_back(relative_slash_path(root, p));
    return out;
}

// Whole strings would put "a.json" before "a/z.json", because "." (0x2E) is below "/" (0x2F).
// Compared by component, "a" is a prefix of "a.json" and comes first. Upper case sorts before
// lower case, so "A.json" leads.
TEST(CollectFiles, MatchesExtensionsInLowerCaseAndSortsByComponentBytes) {
    photos::test::TempDir dir;
    const fs::path root = dir.path() / "fiolist";
    // A leading dot alone does not start an extension, so ".json" has none, and only the last
    // suffix counts, so "photo.jpeg.bak" is left out.
    for (const char* name :
         {"b.json", "a/z.json", "A.json", "a.json", "a.b", "IMG_1.JPG", ".json", "photo.jpeg.bak",
          "name.", "deep/er/x.Json", "x.jpeg", "no_extension"}) {
        write_file(root / name, "x");
    }
    fs::create_directories(root / "dir.json");  // a folder is never a candidate
    const auto found = collect_files_with_ext(root, {"json", "jpg", "jpeg"});
    EXPECT_EQ(relative_names(root, found),
              (std::vector<std::string>{"A.json", "IMG_1.JPG", "a/z.json", "a.json", "b.json",
                                        "deep/er/x.Json", "x.jpeg"}));
}

TEST(CollectFiles, MissingRootGivesNothingAndLinksToFoldersAreNotFollowed) {
    photos::test::TempDir dir;
    EXPECT_TRUE(collect_files_with_ext(dir.path() / "missing", {"json"}).empty());

    const fs::path root = dir.path() / "root";
    write_file(root / "sub/mount.json", "{}");
    write_file(dir.path() / "outside/secret.json", "{}");
    // Following this link would walk root again without end. Its name matches the extension too,
    // so it must also be kept out as a candidate.
    fs::create_directory_symlink(root, root / "sub/loop.json");  // back to its own parent
    fs::create_directory_symlink(dir.path() / "outside", root / "out");
    // A link to a regular file does count, and is listed under its own name, not its target's.
    fs::create_symlink(root / "sub/mount.json", root / "file_link.json");
    EXPECT_EQ(relative_names(root, collect_files_with_ext(root, {"json"})),
              (std::vector<std::string>{"file_link.json", "sub/mount.json"}));
}

TEST(RelativeSlashPath, Cases) {
    struct Case {
        fs::path base, path;
        std::string expected;
    };
    // The base must match by whole components: "fiolistX" merely starts with the same letters, so
    // its full path comes back. Backslashes become slashes in both outcomes, and the invalid byte
    // 0xFF becomes U+FFFD, whose UTF-8 form is EF BF BD.
    const Case cases[] = {
        {"/o/album/fiolist", "/o/album/fiolist/5A/mount.json", "5A/mount.json"},
        {"/o/album/fiolist/", "/o/album/fiolist/5A/IMG_1.JPG", "5A/IMG_1.JPG"},
        {"/o/album/fiolist", "/o/album/fiolist/mount.json", "mount.json"},
        {"/o/album/fiolist", "/o/album/fiolist/5A\\mount.json", "5A/mount.json"},
        {"/o/album/fiolist", "/o/album/fiolistX/a.json", "/o/album/fiolistX/a.json"},
        {"/o/album/fiolist", "/elsewhere/x\\y.json", "/elsewhere/x/y.json"},
        {"/o", std::string("/o/bad\xff.jpg"), "bad\xef\xbf\xbd.jpg"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(relative_slash_path(c.base, c.path), c.expected) << c.path;
}

photos::Image webp_of(const PayloadImage& p) {
    auto bytes = base64::decode(p.data);
    EXPECT_TRUE(bytes.ok());
    // The decoder takes bytes while base64 gives characters, so the same storage is viewed through
    // a cast; bytes must outlive the call.
    auto img = photos::decode_webp(std::span<const std::uint8_t>(
        reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
    EXPECT_TRUE(img.ok()) << (img.ok() ? "" : img.error());
    return img.ok() ? std::move(img).value() : photos::Image{};
}

TEST(EncodeWebpPayload, ShrinksToTheSideNeverEnlargesAndKeepsTheSizeBefore) {
    struct Case {
        std::uint32_t w, h, side;
        std::uint32_t out_w, out_h;
        double scale;
    };
    // The scale is the side divided by the longer edge, capped at 1: 800 / 4000 = 0.2 turns 3000
    // into 600. In the last case the short edge becomes 1 * 800 / 801, just under 1, and must stay
    // 1 rather than fall to 0.
    const Case cases[] = {
        {4000, 3000, 800, 800, 600, 0.2},
        {1200, 1600, 800, 600, 800, 0.5},
        {600, 400, 800, 600, 400, 1.0},
        {801, 1, 800, 800, 1, 800.0 / 801.0},
    };
    photos::test::TempDir dir;
    for (const auto& c : cases) {
        const fs::path file =
            dir.path() / (std::to_string(c.w) + "x" + std::to_string(c.h) + ".jpg");
        write_file(file, jpeg_of(make_pattern(c.w, c.h), 90));
        const auto payload = encode_webp_payload(file, c.side);
        ASSERT_TRUE(payload) << file;
        // Width and height describe the source photo, not the encoded picture; the scale links the
        // two.
        EXPECT_EQ(payload->width, c.w);
        EXPECT_EQ(payload->height, c.h);
        EXPECT_DOUBLE_EQ(payload->scale, c.scale);
        const auto img = webp_of(*payload);
        EXPECT_EQ(img.width, c.out_w) << file;
        EXPECT_EQ(img.height, c.out_h) << file;
        EXPECT_EQ(img.channels, 3u);
    }
}

TEST(EncodeWebpPayload, ColourSurvivesAndAlphaIsDroppedWithoutBlending) {
    photos::test::TempDir dir;
    // Fully transparent pixels keep their stored colour (a mid blue), not a blend with white.
    photos::Image rgba = make_flat(1000, 500, 4, 0);
    // Four bytes a pixel: offset 2 is blue and offset 3 is alpha.
    for (std::size_t i = 0; i < rgba.pixels.size(); i += 4) {
        rgba.pixels[i + 2] = 200;
        rgba.pixels[i + 3] = 0;
    }
    write_file(dir.path() / "clear.png", png_of(rgba));
    const auto payload = encode_webp_payload(dir.path() / "clear.png", 800);
    ASSERT_TRUE(payload);
    const auto img = webp_of(*payload);
    ASSERT_EQ(img.channels, 3u);
    // The centre pixel, three bytes wide. The picture shrinks to 800x400, so this is row 200, byte
    // 1200.
    const std::uint8_t* mid = img.row(img.height / 2) + (img.width / 2) * 3;
    EXPECT_LT(mid[0], 20);
    EXPECT_LT(mid[1], 20);
    // Blending with white at alpha 0 would give 255 in all three channels. The margin leaves room
    // for small changes from encoding.
    EXPECT_NEAR(mid[2], 200, 12);
}

TEST(EncodeWebpPayload, FormatComesFromTheBytesAndBrokenFilesGiveNothing) {
    photos::test::TempDir dir;
    const std::string jpeg = jpeg_of(make_pattern(64, 48), 90);
    write_file(dir.path() / "photo.png", jpeg);  // JPEG bytes under a PNG name
    const auto payload = encode_webp_payload(dir.path() / "photo.png", 800);
    ASSERT_TRUE(payload);
    EXPECT_EQ(payload->width, 64u);

    write_file(dir.path() / "text.jpg", "это не картинка");
    // Half a JPEG must be refused, not returned as a partly decoded picture.
    write_file(dir.path() / "cut.jpg", jpeg.substr(0, jpeg.size() / 2));
    write_file(dir.path() / "empty.png", "");
    for (const char* name : {"text.jpg", "cut.jpg", "empty.png", "missing.jpg"})
        EXPECT_FALSE(encode_webp_payload(dir.path() / name, 800)) << name;
    // The same file passed above, so the zero side alone causes this refusal.
    EXPECT_FALSE(encode_webp_payload(dir.path() / "photo.png", 0));
}

}  // namespace
}  // namespace kev::ops::layouts
