/*
 * Pins the gzip, Base64 and digest helpers to literal bytes and known vectors, then feeds the
 * decoders input they must refuse. The tests share no state and can run in any order. Where a
 * decoder's result is read through value_or, the fallback differs from the expected text, so a
 * failed call cannot pass for a right answer.
 */
#include <gtest/gtest.h>

#include "util/base64.h"
#include "util/digest.h"
#include "util/gzip.h"

namespace {

TEST(Gzip, HeaderIsFixedAndRoundTrips) {
    const std::string text = R"({"token":"abc"})";
    auto z = kev::gzip::compress(text);
    ASSERT_TRUE(z.ok());
    // The length is given because the header holds NUL bytes; without it the string would end
    // after three bytes.
    const std::string header("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);
    EXPECT_EQ(z->substr(0, 10), header);
    auto back = kev::gzip::decompress(*z);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, text);

    auto empty = kev::gzip::compress("");
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(kev::gzip::decompress(*empty).value_or("x"), "");
}

TEST(Gzip, DamagedStreamsFail) {
    auto z = kev::gzip::compress(std::string(5000, 'q'));
    ASSERT_TRUE(z.ok());
    std::string bad_crc = *z;
    // A gzip stream ends in four CRC bytes and four length bytes, so size - 6 is the third CRC
    // byte: the packed data stays intact and only the checksum disagrees.
    bad_crc[bad_crc.size() - 6] ^= 1;
    EXPECT_FALSE(kev::gzip::decompress(bad_crc).ok());
    EXPECT_FALSE(kev::gzip::decompress(z->substr(0, z->size() - 3)).ok());
    EXPECT_FALSE(kev::gzip::decompress(*z + "x").ok());
    EXPECT_FALSE(kev::gzip::decompress("").ok());
    EXPECT_FALSE(kev::gzip::decompress("not gzip at all").ok());
}

TEST(Base64, StandardAndUrlSafe) {
    struct Case {
        std::string plain, std_form, url_form;
    };
    // The last row packs into the six-bit values 62, 63, 63, 62, the two at which the alphabets
    // differ.
    const Case cases[] = {
        {"", "", ""},
        {"f", "Zg==", "Zg"},
        {"fo", "Zm8=", "Zm8"},
        {"foo", "Zm9v", "Zm9v"},
        {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
        {"\xfb\xff\xfe", "+//+", "-__-"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kev::base64::encode(c.plain), c.std_form);
        EXPECT_EQ(kev::base64::encode_url(c.plain), c.url_form);
        // Starting from text already there shows that encode_append adds to its target and does
        // not overwrite it.
        std::string appended = "[\"";
        kev::base64::encode_append(appended, c.plain);
        EXPECT_EQ(appended, "[\"" + std::string(c.std_form));
        EXPECT_EQ(kev::base64::decode(c.std_form).value_or("?"), c.plain);
        EXPECT_EQ(kev::base64::decode_url(c.url_form).value_or("?"), c.plain);
    }
}

TEST(Base64, StrictDecodeRejects) {
    // "Zh==" and "Zm9=" have the right shape, but the bits left over after the last whole byte are
    // not zero.
    for (const char* bad :
         {"Zg=", "Zg", "Z===", "Zm9v\n", "Zm 9v", "-__-", "Zh==", "Zm9=", "=Zm9", "Zg==Zg=="}) {
        EXPECT_FALSE(kev::base64::decode(bad).ok()) << bad;
    }
    EXPECT_FALSE(kev::base64::decode_url("+//+").ok());
    EXPECT_FALSE(kev::base64::decode_url("Zg==").ok());
    // One character carries six bits, too few for a byte.
    EXPECT_FALSE(kev::base64::decode_url("Z").ok());
}

TEST(Digest, KnownVectors) {
    EXPECT_EQ(kev::digest::md5_hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(kev::digest::sha256_hex("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // RFC 4231, test case 2
    EXPECT_EQ(kev::digest::hex(kev::digest::hmac_sha256("Jefe", "what do ya want for nothing?")),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    // The split into "a" and "bc" must not affect the hash.
    kev::digest::Sha256 inc;
    inc.update("a");
    inc.update("bc");
    EXPECT_EQ(kev::digest::hex(inc.finish()), kev::digest::sha256_hex("abc"));
}

}  // namespace
