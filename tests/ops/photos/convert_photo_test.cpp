/*
 * Converts generated JPEG, PNG and RAW-like files to WebP and checks the written file or the error
 * text. The expected bytes come from doing the same work in separate steps: decode the whole
 * picture, turn it, fit it, resample it, encode it, then append the EXIF block with its
 * orientation reset. The converter may take a shorter road, but its file must equal that result
 * byte for byte. Tests that convert several sources to one output path remove the old output
 * first, so a leftover cannot pass for a new result.
 */
#include "ops/photos/convert_photo.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <webp/decode.h>

#include <cstring>
#include <fstream>

#include "ops/photos/exif.h"
#include "ops/photos/fixtures.h"
#include "ops/photos/jpeg_codec.h"
#include "ops/photos/lanczos.h"
#include "ops/photos/orientation.h"
#include "ops/photos/raw_preview.h"
#include "ops/photos/webp_codec.h"
#include "ops/photos/webp_exif.h"

namespace kev::ops::photos {
namespace {

namespace fs = std::filesystem;

// An empty exif means that the file has no EXIF chunk, which differs from a chunk with no bytes.
struct WebpInfo {
    int width = 0;
    int height = 0;
    std::optional<std::vector<std::uint8_t>> exif;
};

// Reads the simple layout: RIFF, the VP8 chunk, then an optional EXIF chunk.
WebpInfo inspect(const std::string& webp) {
    WebpInfo info;
    const auto* data = reinterpret_cast<const std::uint8_t*>(webp.data());
    EXPECT_TRUE(WebPGetInfo(data, webp.size(), &info.width, &info.height));
    // The first chunk starts after 12 bytes: "RIFF", the file size and "WEBP".
    std::size_t pos = 12;
    while (pos + 8 <= webp.size()) {
        std::uint32_t size;
        std::memcpy(&size, webp.data() + pos + 4, 4);
        if (webp.compare(pos, 4, "EXIF") == 0) {
            info.exif = std::vector<std::uint8_t>(data + pos + 8, data + pos + 8 + size);
        }
        // Chunks are padded to an even length, and the size field leaves the padding out. A
        // 15-byte chunk therefore takes 8 + 15 + 1 = 24 bytes.
        pos += 8 + size + (size & 1);
    }
    // The walk must end exactly at the end of the file; a wrong chunk size or a forgotten padding
    // byte would make it stop elsewhere.
    EXPECT_EQ(pos, webp.size());
    return info;
}

TEST(PhotosConvert, FitSizes) {
    struct Case {
        Size in, out;
    };
    // The longer side becomes 3500 whether the picture shrinks or grows: 750 × 1000 grows to 2625
    // × 3500. The other side is rounded, 3172 · 3500 / 5640 = 1968.4 giving 1968, and never falls
    // below 1: a width of 1 beside 20000 would come to 0.175.
    const Case cases[] = {
        {{3500, 2000}, {3500, 2000}}, {{10, 1}, {3500, 350}},       {{750, 1000}, {2625, 3500}},
        {{7000, 7000}, {3500, 3500}}, {{5640, 3172}, {3500, 1968}}, {{1, 20000}, {1, 3500}},
        {{3, 2}, {3500, 2333}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fit_into(c.in, 3500), c.out) << c.in.width << "x" << c.in.height;
    }
}

TEST(PhotosConvert, ExifChunkLayout) {
    // The base is made from a PNG, which yields no EXIF chunk, so the chunk appended below is the
    // only one. The bytes are read before the temporary folder goes away.
    const std::string base = [] {
        test::TempDir dir;
        const fs::path src = dir.path() / "a.png";
        test::write_file(src, test::png_of(test::make_pattern(3500, 8)));
        EXPECT_TRUE(convert_photo({src, dir.path() / "a.webp"}).ok());
        return test::read_all(dir.path() / "a.webp");
    }();
    // One odd and one even length cover both padding cases; either way the file grows by 24 bytes.
    for (std::size_t len : {std::size_t{15}, std::size_t{16}}) {
        std::vector<std::uint8_t> block = test::exif_block(1);
        block.resize(len, 0xAB);
        std::string webp = base;
        ASSERT_TRUE(append_exif_chunk(webp, block));
        EXPECT_EQ(webp.size(), base.size() + 8 + len + (len & 1));
        std::uint32_t riff;
        std::memcpy(&riff, webp.data() + 4, 4);
        // The RIFF size counts everything after its own first 8 bytes, so appending has to update
        // it, padding included.
        EXPECT_EQ(riff, webp.size() - 8);
        EXPECT_EQ(webp.compare(base.size(), 4, "EXIF"), 0);
        std::uint32_t size;
        std::memcpy(&size, webp.data() + base.size() + 4, 4);
        // The chunk records its real length, 15 and not 16, so a reader does not take the padding
        // for data.
        EXPECT_EQ(size, len);
        if (len & 1) {
            EXPECT_EQ(webp.back(), '\0');
        }
        EXPECT_EQ(inspect(webp).exif, block);
        int w = 0, h = 0;
        // The picture must still decode with the chunk behind it. The buffer belongs to libwebp
        // and goes back through WebPFree.
        std::uint8_t* px =
            WebPDecodeRGB(reinterpret_cast<const std::uint8_t*>(webp.data()), webp.size(), &w, &h);
        ASSERT_NE(px, nullptr);
        WebPFree(px);
        EXPECT_EQ(w, 3500);
    }
    // A wrong container mark is refused, and the string must stay exactly as it was, with no
    // half-written chunk.
    std::string not_webp = "RIFX0000WEBP";
    EXPECT_FALSE(append_exif_chunk(not_webp, test::exif_block(1)));
    EXPECT_EQ(not_webp, "RIFX0000WEBP");
}

class PhotosConvertFiles : public ::testing::Test {
  protected:
    // Creates only the folder; the output file itself does not exist when a test starts.
    PhotosConvertFiles() { fs::create_directories(out.parent_path()); }
    // Declared before out, whose initial value is built from this folder's path; members are
    // initialised in order of declaration.
    test::TempDir dir;
    fs::path out = dir.path() / "to_site" / "photos" / "x.webp";
};

TEST_F(PhotosConvertFiles, RotatedJpegIsTurnedUprightAndItsExifReset) {
    const fs::path src = dir.path() / "IMG_6.JPG";
    // Orientation 6 means a quarter turn, so 1000 × 750 becomes 750 × 1000 and is then enlarged to
    // 2625 × 3500.
    const std::string jpeg = test::jpeg_of(test::make_pattern(1000, 750));
    test::write_file(src, test::with_app1(jpeg, test::exif_block(6, false)));
    ASSERT_TRUE(convert_photo({src, out}).ok());
    const WebpInfo info = inspect(test::read_all(out));
    EXPECT_EQ(info.width, 2625);
    EXPECT_EQ(info.height, 3500);
    ASSERT_TRUE(info.exif.has_value());
    EXPECT_EQ(exif_orientation(*info.exif), 1);
    // Comparing the whole block shows that only the orientation changes and the other EXIF bytes
    // are carried over.
    auto expected = test::exif_block(6, false);
    exif_reset_orientation(expected);
    EXPECT_EQ(*info.exif, expected);
    // Only the finished file is left: no temporary beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(out.parent_path()), fs::directory_iterator()),
              1);
}

// Upright JPEGs are resampled while they decode; the file must be what the whole-image
// steps give.
TEST_F(PhotosConvertFiles, UprightJpegMatchesTheWholeImageSteps) {
    const fs::path src = dir.path() / "up.jpg";
    // A height of 5000 forces a real resample: the factor 3500 / 5000 = 0.7 turns a width of 700
    // into 490.
    const std::string whole = test::jpeg_of(test::make_noise(700, 5000, 3, 12), 90);
    // A file cut short is an error on both roads (see ErrorTexts).
    for (const std::string* jpeg : {&whole}) {
        test::write_file(src, *jpeg);
        ASSERT_TRUE(convert_photo({src, out}).ok());
        auto pixels = decode_jpeg(std::span<const std::uint8_t>(
            reinterpret_cast<const std::uint8_t*>(jpeg->data()), jpeg->size()));
        ASSERT_TRUE(pixels.ok());
        auto expected = encode_webp_rgb(resample_lanczos3(pixels.value(), 490, 3500), 20.0f);
        ASSERT_TRUE(expected.ok());
        EXPECT_TRUE(test::read_all(out) == expected.value());
    }
}

// Photos in every orientation are turned and resampled while they decode (a portrait shot
// with the camera turned is never held whole); the file is byte for byte what decoding the
// whole picture, turning it and resampling it gives, also for the same JPEG inside a RAW file.
TEST_F(PhotosConvertFiles, EveryOrientationMatchesTheWholeImageSteps) {
    // The long side of 3600 is just above the limit, so every orientation is resampled: 3600 × 100
    // becomes 3500 × 97, and a quarter turn gives 97 × 3500.
    const std::string jpeg = test::jpeg_of(test::make_pattern(3600, 100), 90);
    const auto stored = decode_jpeg(std::span<const std::uint8_t>(
        reinterpret_cast<const std::uint8_t*>(jpeg.data()), jpeg.size()));
    ASSERT_TRUE(stored.ok());
    for (int o = 1; o <= 8; ++o) {
        SCOPED_TRACE(o);
        auto block = test::exif_block(o);
        const std::string with_exif = test::with_app1(jpeg, block);
        // Turning comes before fitting, because orientations 5 to 8 swap width and height and the
        // fit has to use the swapped sizes.
        const Image turned = apply_orientation(stored.value(), o);
        const Size fit = fit_into({turned.width, turned.height}, PREP_MAX_SIDE);
        auto expected =
            encode_webp_rgb(resample_lanczos3(turned, fit.width, fit.height), PREP_WEBP_QUALITY);
        ASSERT_TRUE(expected.ok());
        // The reset must follow the building of with_exif: the source keeps orientation o, while
        // the expected file carries 1.
        exif_reset_orientation(block);
        ASSERT_TRUE(append_exif_chunk(expected.value(), block));

        const fs::path src = dir.path() / "turned.jpg";
        test::write_file(src, with_exif);
        fs::remove(out);
        ASSERT_TRUE(convert_photo({src, out}).ok());
        EXPECT_TRUE(test::read_all(out) == expected.value());

        const fs::path raw = dir.path() / "turned.CR2";
        // Noise on both sides means the JPEG has to be found inside the file, and the bytes after
        // it must not change the result.
        test::write_file(raw, test::quiet_noise(7000, 3) + with_exif + test::quiet_noise(900, 4));
        fs::remove(out);
        ASSERT_TRUE(convert_photo({raw, out}).ok());
        EXPECT_TRUE(test::read_all(out) == expected.value());
    }
}

TEST_F(PhotosConvertFiles, PngGivesNoExifAndReplacesAnOldOutput) {
    const fs::path src = dir.path() / "p.png";
    test::write_file(src, test::png_of(test::make_noise(3500, 6, 4, 2)));
    // An existing output is no obstacle: inspect would fail on "old", so passing shows that the
    // file was replaced.
    test::write_file(out, "old");
    ASSERT_TRUE(convert_photo({src, out}).ok());
    const WebpInfo info = inspect(test::read_all(out));
    EXPECT_EQ(info.width, 3500);
    EXPECT_EQ(info.height, 6);
    EXPECT_FALSE(info.exif.has_value());
}

TEST_F(PhotosConvertFiles, RawPreviewIsUsedWithItsExif) {
    const fs::path src = dir.path() / "IMG_1.CR2";
    // The preview is stored as 100 × 3500 with orientation 8, so a result of 3500 × 100 shows that
    // the EXIF inside the preview was read and applied.
    const std::string preview =
        test::with_app1(test::jpeg_of(test::make_noise(100, 3500, 3, 4)), test::exif_block(8));
    test::write_file(src, test::quiet_noise(70000, 5) + preview + test::quiet_noise(1000, 6));
    ASSERT_TRUE(convert_photo({src, out}).ok());
    const WebpInfo info = inspect(test::read_all(out));
    EXPECT_EQ(info.width, 3500);
    EXPECT_EQ(info.height, 100);
    ASSERT_TRUE(info.exif.has_value());
    EXPECT_EQ(exif_orientation(*info.exif), 1);
}

// An upright preview that wins at once is fitted while the choice decodes it; the file is
// the same as from the preview converted on its own, also after a damaged longer run.
TEST_F(PhotosConvertFiles, RawPreviewGivesTheSameFileAsItsJpeg) {
    const std::string preview = test::jpeg_of(test::make_noise(4000, 300, 3, 11));
    const std::string bad = test::jpeg_of(test::make_noise(4000, 600, 3, 12));
    // Two thirds of a larger JPEG, closed with an end marker: it looks complete and is longer than
    // the good preview, but its data is damaged.
    const std::string cut = bad.substr(0, bad.size() * 2 / 3) + "\xFF\xD9";
    // The second body tests something only if the damaged run is the longer one, so that choosing
    // by length alone would pick it.
    ASSERT_GT(cut.size(), preview.size());
    const fs::path jpg = dir.path() / "p.jpg";
    test::write_file(jpg, preview);
    ASSERT_TRUE(convert_photo({jpg, out}).ok());
    const std::string expected = test::read_all(out);
    // In the first body the preview runs to the very end of the file; in the second the damaged
    // run comes first and has to be passed over.
    for (const std::string& body : {test::quiet_noise(7000, 3) + preview,
                                    test::quiet_noise(7000, 3) + cut + test::quiet_noise(900, 4) +
                                        preview + test::quiet_noise(900, 5)}) {
        const fs::path src = dir.path() / "IMG_2.NEF";
        test::write_file(src, body);
        fs::remove(out);
        ASSERT_TRUE(convert_photo({src, out}).ok());
        EXPECT_EQ(test::read_all(out), expected);
    }
}

// Previews beyond the first 64 MiB count only in cr3 files, which are read whole.
TEST_F(PhotosConvertFiles, ScanWindowOfNonCr3Files) {
    const std::string preview = test::jpeg_of(test::make_noise(3500, 4, 3, 4));
    for (const char* name : {"far.nef", "far.cr3"}) {
        const fs::path src = dir.path() / name;
        {
            std::ofstream f(src, std::ios::binary);
            // Seeking past the end before writing leaves a gap that reads as zeros, so the preview
            // starts 100 bytes beyond the scan limit and nothing before it looks like a JPEG.
            f.seekp(static_cast<std::streamoff>(RAW_SCAN_LIMIT) + 100);
            f.write(preview.data(), static_cast<std::streamsize>(preview.size()));
        }
        // Both names get the same bytes, so the extension alone decides between failure and
        // success.
        const Status st = convert_photo({src, out});
        if (std::string(name) == "far.nef") {
            ASSERT_FALSE(st.ok());
            EXPECT_EQ(st.error().top(),
                      "Пропущен far.nef: в RAW не найдено встроенное JPEG-изображение");
        } else {
            EXPECT_TRUE(st.ok()) << st.error().top();
        }
        fs::remove(src);
    }
}

TEST_F(PhotosConvertFiles, ErrorTexts) {
    const fs::path corrupt = dir.path() / "bad.jpg";
    test::write_file(corrupt, "\xFF\xD8\xFF\xE0 broken");
    const fs::path bad_png = dir.path() / "bad.png";
    test::write_file(bad_png, "\x89PNG\r\n\x1a\n broken");
    const fs::path no_preview = dir.path() / "empty.arw";
    test::write_file(no_preview, test::quiet_noise(50000, 9));
    // Cut photos once came out with a flat grey bottom and counted as converted.
    const std::string whole = test::jpeg_of(test::make_noise(640, 480, 3, 4));
    const fs::path cut = dir.path() / "cut.jpg";
    test::write_file(cut, whole.substr(0, whole.size() / 2));
    const fs::path cut_closed = dir.path() / "cut-closed.jpg";
    // The same cut with an end marker added: a check that only looks for the closing marker would
    // let this one through.
    test::write_file(cut_closed, whole.substr(0, whole.size() / 2) + "\xFF\xD9");
    const fs::path rotated_cut = dir.path() / "rotated-cut.jpg";
    const std::string rotated = test::with_app1(whole, test::exif_block(6));
    // Orientation 6 sends the cut photo through the turning road, which must report the damage as
    // well.
    test::write_file(rotated_cut, rotated.substr(0, rotated.size() / 2));

    struct Case {
        fs::path src;
        std::string prefix;
    };
    const fs::path fifo = dir.path() / "fifo.jpg";
    // Opening a FIFO to read normally waits for a writer, so the converter has to refuse it
    // without hanging.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The texts come in two forms: "Пропущен" with the bare file name for a missing file, a FIFO,
    // an unreadable PNG or a RAW without a preview, and "Ошибка" with the full path for a damaged
    // JPEG.
    const Case cases[] = {
        {dir.path() / "missing.jpg", "Пропущен missing.jpg: файл не найден/не читается: "},
        {fifo, "Пропущен fifo.jpg: файл не найден/не читается: это не обычный файл"},
        {corrupt, "Ошибка " + corrupt.string() + ": "},
        {cut, "Ошибка " + cut.string() + ": "},
        {cut_closed, "Ошибка " + cut_closed.string() + ": "},
        {rotated_cut, "Ошибка " + rotated_cut.string() + ": "},
        {bad_png, "Пропущен bad.png: png не читается: "},
        {no_preview, "Пропущен empty.arw: в RAW не найдено встроенное JPEG-изображение"},
    };
    for (const auto& c : cases) {
        const Status st = convert_photo({c.src, out});
        ASSERT_FALSE(st.ok()) << c.src;
        // rfind from position 0 is a starts-with test; the end of the message may hold details
        // that are not pinned here.
        EXPECT_EQ(st.error().top().rfind(c.prefix, 0), 0u) << st.error().top();
        // No case may leave an output behind, not even a partial one. All cases share one path, so
        // a leftover would fail at once.
        EXPECT_FALSE(fs::exists(out));
    }
    // An output folder that cannot be made.
    test::write_file(dir.path() / "blocker", "file");
    const fs::path src = dir.path() / "ok.png";
    test::write_file(src, test::png_of(test::make_flat(3500, 2, 3, 9)));
    // The parent of the output is a plain file, so the folder cannot be made. The source is a
    // valid PNG, which leaves the output side as the cause of the error, yet the message names the
    // source.
    const Status st = convert_photo({src, dir.path() / "blocker" / "x.webp"});
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().top().rfind("Ошибка " + src.string() + ": ", 0), 0u);
}

}  // namespace
}  // namespace kev::ops::photos
