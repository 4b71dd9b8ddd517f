/*
 * Checks the picture hashes against fixed reference values, against ramps whose bits can be worked
 * out by hand, and across file formats. The perceptual hashes must depend on the decoded pixels
 * alone, while the MD5 follows the file's bytes. Later tests cover the errors for missing and
 * undecodable files, and the comparison and parsing of hex strings. Fixtures supply the pictures,
 * so a change to the pattern formula also invalidates the reference values.
 */
#include "ops/photos/image_hashes.h"

#include <gtest/gtest.h>

#include "ops/photos/fixtures.h"
#include "ops/photos/image_decode.h"
#include "ops/photos/jpeg_codec.h"
#include "util/digest.h"

namespace kev::ops::photos {
namespace {

// Expected values from reference_hashes.py on the same pattern.
TEST(PhotosHashes, PatternHashesMatchTheIndependentReference) {
    struct Case {
        std::uint32_t w, h;
        const char* ihash;
        const char* ph64;
        const char* dhash;
    };
    const Case cases[] = {
        {50, 37, "807901c3170f24d8b5532cb45d6536663e89729dbeb35d395aacd39de5c2465a",
         "8001376cb5ac7fb6", "f2aaf2a6f284f5c3f443f45be51be53be52ce56ced61ed3dcd7bc8d3c8dad8ee"},
        {90, 70, "880512a004070dbfffe00921bffa760088cdffff69c128e5f6ba08609d7abbed",
         "8812042dff09bff6", "d15bd9dad9e2d36293e5b6e5a7ccaf4b275b4e954db64f16d30add5c967c9a74"},
    };
    for (const auto& c : cases) {
        const Image img = test::make_pattern(c.w, c.h);
        // One function gives both lengths: size 16 makes 16 × 16 = 256 bits or 64 digits, size 8
        // makes 64 bits or 16 digits.
        EXPECT_EQ(phash_hex(img, 16), c.ihash) << c.w;
        EXPECT_EQ(phash_hex(img, 8), c.ph64) << c.w;
        EXPECT_EQ(dhash_hex(img), c.dhash) << c.w;
    }
}

TEST(PhotosHashes, HandDerivableCases) {
    // One colour: no value is smaller than its right neighbour.
    EXPECT_EQ(dhash_hex(test::make_flat(40, 30, 3, 77)), std::string(64, '0'));
    // A 17×16 ramp rising to the right is used as it is: every bit set.
    Image ramp{17, 16, 1, std::vector<std::uint8_t>(17 * 16)};
    // Seventeen columns give 16 neighbour pairs per row, and 16 rows make 256 bits, or 64 hex
    // digits. The largest value is 16 * 15 = 240, so no step wraps and breaks the ramp.
    for (std::uint32_t y = 0; y < 16; ++y) {
        for (std::uint32_t x = 0; x < 17; ++x)
            ramp.row(y)[x] = static_cast<std::uint8_t>(x * 15);
    }
    EXPECT_EQ(dhash_hex(ramp), std::string(64, 'f'));
    // A falling ramp: no bit set.
    for (std::uint32_t y = 0; y < 16; ++y) {
        for (std::uint32_t x = 0; x < 17; ++x)
            ramp.row(y)[x] = static_cast<std::uint8_t>(255 - x * 15);
    }
    EXPECT_EQ(dhash_hex(ramp), std::string(64, '0'));
    // Each four bits make one digit: 1000 is 8 and 0001 is 1.
    EXPECT_EQ(bits_to_hex({true, false, false, false, false, false, false, true}), "81");
}

TEST(PhotosHashes, JpegAndPngOfTheSamePixelsShareThePerceptualHashes) {
    const std::string jpeg = test::jpeg_of(test::make_pattern(120, 90));
    auto decoded = decode_image(bytes_of(jpeg));
    ASSERT_TRUE(decoded.ok());
    // The PNG is made from the decoded JPEG, not from the pattern: JPEG loses detail, so only the
    // decoded pixels can be identical in both files.
    const std::string png = test::png_of(decoded.value());
    auto a = image_hashes_of_bytes(jpeg);
    auto b = image_hashes_of_bytes(png);
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_EQ(a->ihash, b->ihash);
    EXPECT_EQ(a->ph64, b->ph64);
    EXPECT_EQ(a->dhash, b->dhash);
    EXPECT_NE(a->md5, b->md5);
    EXPECT_EQ(a->w, 120u);
    EXPECT_EQ(a->h, 90u);
}

TEST(PhotosHashes, ExifRotationIsIgnored) {
    const std::string plain = test::jpeg_of(test::make_pattern(120, 90));
    const std::string rotated = test::with_app1(plain, test::exif_block(6));
    auto a = image_hashes_of_bytes(plain);
    auto b = image_hashes_of_bytes(rotated);
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_EQ(a->ihash, b->ihash);
    EXPECT_EQ(a->dhash, b->dhash);
    // Orientation 6 would turn the picture to 90 × 120 if it were applied, so the stored size
    // shows that it was not.
    EXPECT_EQ(b->w, 120u);
    EXPECT_EQ(b->h, 90u);
}

TEST(PhotosHashes, FileHashesAndTheirErrors) {
    test::TempDir dir;
    test::write_file(dir.path() / "a.png", test::png_of(test::make_flat(8, 8, 3, 1)));
    test::write_file(dir.path() / "b.jpg", "not a picture");
    test::write_file(dir.path() / "abc.bin", "abc");

    auto ok = image_hashes_of_file(dir.path() / "a.png");
    ASSERT_TRUE(ok.ok());
    EXPECT_EQ(ok->md5.size(), 32u);
    EXPECT_EQ(ok->ihash.size(), 64u);
    EXPECT_EQ(ok->ph64.size(), 16u);

    auto missing = image_hashes_of_file(dir.path() / "none.jpg");
    ASSERT_FALSE(missing.ok());
    // A missing file must be told apart from one that opens but does not decode, so its message
    // may not carry the wording checked below.
    EXPECT_EQ(missing.error().top().find("не читается"), std::string::npos);

    auto broken = image_hashes_of_file(dir.path() / "b.jpg");
    ASSERT_FALSE(broken.ok());
    // rfind from position 0 can match only at the very start, so this tests the prefix and leaves
    // the decoder's own reason after it open.
    EXPECT_EQ(broken.error().top().rfind("не читается как изображение: ", 0), 0u);

    // The digest is of the file's bytes.
    EXPECT_EQ(ok->md5, digest::md5_hex(test::read_all(dir.path() / "a.png")));
    EXPECT_EQ(digest::md5_hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(PhotosHashes, DistanceAndHexParsing) {
    const std::string a = "807901c3170f24d8b5532cb45d6536663e89729dbeb35d395aacd39de5c2465a";
    std::string complement;
    for (char c : a) {
        // Digits sort before letters in ASCII, so one comparison separates the two ranges.
        const int v = c <= '9' ? c - '0' : c - 'a' + 10;
        // 15 - v flips all four bits, as 8 (1000) becomes 7 (0111). With 64 digits every bit
        // differs, giving the greatest distance, 256.
        complement.push_back("0123456789abcdef"[15 - v]);
    }
    EXPECT_EQ(hash_distance(a, a), 0u);
    EXPECT_EQ(hash_distance(a, complement), 256u);
    EXPECT_EQ(hash_distance(" \t" + a + "\n", a), 0u);
    // Unicode spaces around the hash, here a no-break and an ideographic one, are ignored like
    // ASCII ones.
    EXPECT_EQ(hash_distance("\u00a0" + a + "\u3000", a), 0u);
    // Hashes of different lengths have no distance at all, rather than a large one.
    EXPECT_EQ(hash_distance(a, "8001376cb5ac7fb6"), std::nullopt);
    // The length is still 64, so only the invalid last digit can cause the refusal.
    EXPECT_EQ(hash_distance(a, a.substr(0, 63) + "g"), std::nullopt);
    std::string upper = a;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(c));
    EXPECT_EQ(hash_distance(upper, a), 0u);

    // The second argument is the exact number of bytes expected, two digits each.
    EXPECT_EQ(parse_hex_bytes("0A", 1), std::vector<std::uint8_t>{10});
    EXPECT_EQ(parse_hex_bytes("0A1", 1), std::nullopt);
    // Zero bytes from empty text is a valid, empty result, distinct from the nullopt of a failed
    // parse.
    EXPECT_EQ(parse_hex_bytes("", 0), std::vector<std::uint8_t>{});
    // The length is right for one byte, but x is not a hex digit and no 0x prefix is recognised.
    EXPECT_EQ(parse_hex_bytes("0x", 1), std::nullopt);
}

}  // namespace
}  // namespace kev::ops::photos
