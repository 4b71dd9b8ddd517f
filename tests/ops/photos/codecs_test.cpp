/*
 * Checks how picture bytes are recognised, decoded and refused. Pictures are generated and encoded
 * in memory, then cut, padded or given false header sizes, so each test knows exactly what is
 * wrong with its input. JPEG damage goes through the lenient decode, the strict decode and
 * check_jpeg: the last two must agree in verdict and wording, while the lenient one still returns
 * a picture. Pictures that claim too many pixels are refused with one and the same text in JPEG,
 * PNG and WebP.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include "ops/photos/fixtures.h"
#include "ops/photos/image_decode.h"
#include "ops/photos/jpeg_codec.h"

namespace kev::ops::photos {
namespace {

TEST(PhotosCodecs, FormatComesFromContentNotName) {
    const Image img = test::make_pattern(20, 10);
    const std::string jpeg = test::jpeg_of(img);
    const std::string png = test::png_of(img);
    EXPECT_EQ(detect_format(bytes_of(jpeg)), ImageFormat::Jpeg);
    EXPECT_EQ(detect_format(bytes_of(png)), ImageFormat::Png);
    // The explicit length 16 is needed because the size field holds zero bytes, which would end an
    // ordinary C string after "RIFF". The size itself is zero, so recognition rests on the RIFF
    // and WEBP marks.
    EXPECT_EQ(detect_format(bytes_of(std::string("RIFF\0\0\0\0WEBPVP8 ", 16))), ImageFormat::Webp);
    EXPECT_EQ(detect_format(bytes_of("GIF89a")), ImageFormat::Unknown);

    auto p = decode_image(bytes_of(png));
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(p->pixels, img.pixels);  // PNG is lossless
    // Content of no known format gives a plain error text rather than an empty picture.
    auto bad = decode_image(bytes_of("hello"));
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), "формат изображения не распознан");
}

// Alpha survives decoding: a two-channel picture stays at two channels, with the same pixels, and
// a four-channel one stays at four.
TEST(PhotosCodecs, PngVariantsComeOutAs8Bit) {
    Image grey_alpha = test::make_noise(5, 4, 2, 3);
    auto ga = decode_image(bytes_of(test::png_of(grey_alpha)));
    ASSERT_TRUE(ga.ok());
    EXPECT_EQ(ga->channels, 2u);
    EXPECT_EQ(ga->pixels, grey_alpha.pixels);
    Image rgba = test::make_noise(5, 4, 4, 4);
    auto a = decode_image(bytes_of(test::png_of(rgba)));
    ASSERT_TRUE(a.ok());
    EXPECT_EQ(a->channels, 4u);
}

TEST(PhotosCodecs, DamagedJpegFailsOnlyWhenStrict) {
    const std::string jpeg = test::jpeg_of(test::make_noise(64, 64, 3, 1));
    // The appended FF D9 is the JPEG end marker, so the file looks properly closed and only the
    // missing scan data can give the cut away.
    const std::string cut = jpeg.substr(0, jpeg.size() / 2) + "\xFF\xD9";
    EXPECT_TRUE(decode_jpeg(bytes_of(cut), JpegStrictness::Lenient).ok());
    EXPECT_FALSE(decode_jpeg(bytes_of(cut), JpegStrictness::Strict).ok());
    EXPECT_TRUE(decode_jpeg(bytes_of(jpeg), JpegStrictness::Strict).ok());
    // With only 100 bytes left, no picture can be made at all, so the default strictness fails
    // too.
    EXPECT_FALSE(decode_jpeg(bytes_of(jpeg.substr(0, 100))).ok());
}

// Only warnings that mean image data is missing or corrupt count as damage, in Russian; the
// padding some writers put before the scan is none.
TEST(PhotosCodecs, OnlyMissingOrCorruptDataIsDamage) {
    const Image img = test::make_noise(64, 48, 3, 4);
    const std::string jpeg = test::jpeg_of(img);
    const Image want = decode_jpeg(bytes_of(jpeg)).value();
    // The first FF DA starts the scan and the last FF D9 ends the file. Inside scan data an FF
    // byte is followed by a stuffed zero, so noise cannot imitate either marker.
    const auto sos = jpeg.find("\xFF\xDA");
    const auto eoi = jpeg.rfind("\xFF\xD9");
    ASSERT_NE(sos, std::string::npos);
    struct Case {
        const char* name;
        std::string bytes;
        const char* damage;  // null: sound
    };
    const Case cases[] = {
        {"one padding byte before the scan",
         jpeg.substr(0, sos) + std::string(1, '\0') + jpeg.substr(sos), nullptr},
        {"padding before the scan of a progressive photo",
         [&] {
             // The progressive photo is a separate encoding with its own offsets, so the scan
             // marker is looked up again here; find stops at the first of its scans.
             const std::string p = test::encoded_jpeg(img, true, false);
             const auto at = p.find("\xFF\xDA");
             return p.substr(0, at) + std::string(3, '\x20') + p.substr(at);
         }(),
         nullptr},
        {"bytes after the scan data",
         jpeg.substr(0, eoi) + std::string(100, 0x55) + jpeg.substr(eoi),
         "данные JPEG повреждены: лишние байты после данных скана"},
        {"cut short", jpeg.substr(0, jpeg.size() / 2), "данные JPEG обрываются"},
    };
    std::vector<std::uint8_t> row;
    for (const Case& c : cases) {
        const auto strict = decode_jpeg(bytes_of(c.bytes), JpegStrictness::Strict);
        // Runs on the same bytes as the strict decode and must reach the same verdict with the
        // same words. The row vector is shared by all cases, so what one leaves in it must not
        // affect the next.
        const auto checked = check_jpeg(bytes_of(c.bytes), nullptr, row);
        if (c.damage == nullptr) {
            ASSERT_TRUE(strict.ok()) << c.name << ": " << strict.error();
            EXPECT_TRUE(checked.ok()) << c.name;
            // FF C2 marks a progressive frame. That case was encoded separately, so its pixels are
            // not compared with those of the baseline file.
            if (c.bytes.find("\xFF\xC2") == std::string::npos) {
                EXPECT_TRUE(strict.value().pixels == want.pixels) << c.name;
            }
        } else {
            ASSERT_FALSE(strict.ok()) << c.name;
            EXPECT_EQ(strict.error(), c.damage) << c.name;
            ASSERT_FALSE(checked.ok()) << c.name;
            EXPECT_EQ(checked.error(), c.damage) << c.name;
            // The damage must be the kind a lenient decode survives; otherwise the case would not
            // show the difference between the two modes.
            EXPECT_TRUE(decode_jpeg(bytes_of(c.bytes), JpegStrictness::Lenient).ok()) << c.name;
        }
    }
}

// Builds one PNG chunk: data length, four-letter type, data, CRC. The numbers are big-endian, so
// the loops go from the top byte down: a length of 13 is written as 00 00 00 0D. The CRC covers
// type and data but not the length.
std::string png_chunk(const char* type, const std::string& data) {
    std::string out;
    const auto n = static_cast<std::uint32_t>(data.size());
    for (int i = 3; i >= 0; --i)
        out.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
    std::string body = std::string(type, 4) + data;
    out += body;
    const auto crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
    for (int i = 3; i >= 0; --i)
        out.push_back(static_cast<char>((crc >> (8 * i)) & 0xFF));
    return out;
}

// Each decoder refuses pictures whose pixels would need more than 512 MiB, before
// allocating them.
TEST(PhotosCodecs, DecodeLimitAppliesToEveryFormat) {
    std::string jpeg = test::jpeg_of(test::make_pattern(16, 16));
    const auto sof = jpeg.find("\xFF\xC0");
    ASSERT_NE(sof, std::string::npos);
    // After the FF C0 marker come two length bytes and one precision byte, so height sits at
    // offsets 5 and 6 and width at 7 and 8. 0x7F10 is 32528, and at three bytes a pixel that asks
    // for about 3.2 GB.
    jpeg[sof + 5] = jpeg[sof + 7] = '\x7F';  // 32528 × 32528
    jpeg[sof + 6] = jpeg[sof + 8] = '\x10';
    auto j = decode_jpeg(bytes_of(jpeg));
    ASSERT_FALSE(j.ok());
    EXPECT_EQ(j.error(), "изображение слишком большое для декодирования");

    // 0x4E20 is 20000, so the pixels would take 1.2 GB. The chunk CRCs are correct, which leaves
    // the size as the reason for refusal.
    std::string ihdr = {0, 0, 0x4E, 0x20, 0, 0, 0x4E, 0x20, 8, 2, 0, 0, 0};  // 20000² RGB
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", ihdr) +
                            png_chunk("IDAT", std::string(16, '\0'));
    auto p = decode_image(bytes_of(png));
    ASSERT_FALSE(p.ok());
    EXPECT_EQ(p.error(), "изображение слишком большое для декодирования");

    // A lossy WebP header claiming 16383 × 16383.
    std::string webp = "RIFF";
    // The sizes agree with the bytes: the VP8 chunk holds 0x24 = 36 (10 of header, 26 zeros), and
    // RIFF counts 0x30 = 48, which is 4 + 8 + 36.
    webp += std::string("\x30\x00\x00\x00", 4) + "WEBPVP8 " + std::string("\x24\x00\x00\x00", 4);
    // After the frame tag and the start code 9D 01 2A come width and height, low byte first: FF 3F
    // is 0x3FFF, or 16383. Three bytes a pixel make about 768 MiB.
    webp += std::string("\x50\x02\x00\x9d\x01\x2a\xff\x3f\xff\x3f", 10) + std::string(26, '\0');
    auto w = decode_image(bytes_of(webp));
    ASSERT_FALSE(w.ok());
    EXPECT_EQ(w.error(), "изображение слишком большое для декодирования");
}

}  // namespace
}  // namespace kev::ops::photos
