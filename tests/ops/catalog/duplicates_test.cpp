// The push's duplicate test: each threshold at its boundary, md5, unreadable hash texts, the
// journal's key order and a file's own journal entry.
#include <gtest/gtest.h>

#include <string>

#include "ops/catalog/photo_duplicates.h"

namespace kev::ops::catalog {
namespace {

// digits hex digits of zero bits with the first `ones` bits set.
std::string bits(std::size_t digits, unsigned ones) {
    // Whole digits are filled from the left until the ones run out. bits(16, 9) takes 4, 4 and 1,
    // giving ff8 and then 13 zeros, so its distance from an all-zero text is exactly 9. Ones
    // beyond digits × 4 are dropped, because the loop ends with the text.
    std::string out(digits, '0');
    for (std::size_t i = 0; i < digits && ones > 0; ++i) {
        const unsigned take = ones < 4 ? ones : 4;
        out[i] = "08cef"[take];  // the digit with its top `take` bits set
        ones -= take;
    }
    return out;
}

// All ones, so against zero_file() every bit differs: 256 bits for the 64-digit texts, 64 for the
// 16-digit one, far past each threshold tested here.
const std::string FAR_IHASH(64, 'f');
const std::string FAR_PH64(16, 'f');
const std::string FAR_DHASH(64, 'f');

// With every hash bit zero on this side, the number of ones that bits() puts into a journal hash
// is itself the distance.
photos::ImageHashes zero_file() {
    return photos::ImageHashes{"aaaa", bits(64, 0), bits(16, 0), bits(64, 0), 100, 100};
}

// Differs from zero_file() in md5 and in every hash bit. Its file is not /root/new.jpg, the path
// the tests look up, so it is never passed over as that photo's own entry.
JournalPhoto far_photo() {
    JournalPhoto p;
    p.md5 = "bbbb";
    p.ihash = FAR_IHASH;
    p.ph64 = FAR_PH64;
    p.dhash = FAR_DHASH;
    p.file = "/root/elsewhere.jpg";
    return p;
}

struct HashCase {
    const char* what;
    photos::ImageHashes file;
    JournalPhoto known;
    bool match;
};

// Each case starts from a fresh pair that does not match, and the two editors change just the
// fields under test, so an expected match can come from those fields alone.
HashCase with(const char* what, bool match, auto edit_file, auto edit_known) {
    HashCase c{what, zero_file(), far_photo(), match};
    edit_file(c.file);
    edit_known(c.known);
    return c;
}

const auto keep = [](auto&) {};

TEST(CatalogDuplicateTest, ThresholdsAndTextsDecideAMatch) {
    const HashCase cases[] = {
        with("far apart on every hash", false, keep, keep),
        with("equal md5", true, keep, [](JournalPhoto& k) { k.md5 = "aaaa"; }),
        with(
            "equal but empty md5", false, [](photos::ImageHashes& f) { f.md5.clear(); },
            [](JournalPhoto& k) { k.md5.clear(); }),
        with("ph64 8 bits and dhash 10 bits", true, keep,
             [](JournalPhoto& k) {
                 // Both at the largest accepted distance. The next two cases take one hash a
                 // single bit further while the other is 0 apart: a perfect match on one does not
                 // make up for the other.
                 k.ph64 = bits(16, 8);
                 k.dhash = bits(64, 10);
             }),
        with("ph64 9 bits", false, keep,
             [](JournalPhoto& k) {
                 k.ph64 = bits(16, 9);
                 k.dhash = bits(64, 0);
             }),
        with("dhash 11 bits", false, keep,
             [](JournalPhoto& k) {
                 k.ph64 = bits(16, 0);
                 k.dhash = bits(64, 11);
             }),
        with("ph64 close but dhash far", false, keep,
             [](JournalPhoto& k) { k.ph64 = bits(16, 0); }),
        with("ph64 of another length", false, keep,
             [](JournalPhoto& k) {
                 // These 14 zeros agree with the file's 16 as far as they go and dhash is equal,
                 // so the length alone has to refuse the pair.
                 k.ph64 = bits(14, 0);
                 k.dhash = bits(64, 0);
             }),
        with(
            "ph64 and dhash trimmed and in capitals", true,
            [](photos::ImageHashes& f) {
                f.ph64 = "00000000000000FF";
                f.dhash = " " + bits(64, 0) + "\n";
            },
            [](JournalPhoto& k) {
                k.ph64 = "00000000000000ff";
                k.dhash = bits(64, 0);
            }),
        with("ph64 not hexadecimal", false, keep,
             [](JournalPhoto& k) {
                 k.ph64 = "000000000000000z";
                 k.dhash = bits(64, 0);
             }),
        with(
            "empty ph64 and dhash on both sides", false,
            [](photos::ImageHashes& f) {
                f.ph64.clear();
                f.dhash.clear();
            },
            [](JournalPhoto& k) {
                k.ph64.clear();
                k.dhash.clear();
            }),
        with(
            "ph64 and dhash equal but longer than any hash of ours", false,
            [](photos::ImageHashes& f) {
                f.ph64 = bits(16, 0);
                // 66 digits are 33 bytes, one more than the other dhash texts have. Being
                // identical on both sides does not make them a match.
                f.dhash = bits(66, 0);
            },
            [](JournalPhoto& k) {
                k.ph64 = bits(16, 0);
                k.dhash = bits(66, 0);
            }),
        with("ihash 8 bits", true, keep, [](JournalPhoto& k) { k.ihash = bits(64, 8); }),
        with("ihash 9 bits", false, keep, [](JournalPhoto& k) { k.ihash = bits(64, 9); }),
        with(
            "ihash not 32 bytes", false, [](photos::ImageHashes& f) { f.ihash = bits(62, 0); },
            [](JournalPhoto& k) { k.ihash = bits(62, 0); }),
    };
    for (const HashCase& c : cases) {
        // The one-entry index and the direct comparison of the two prints must give the same
        // answer for each case.
        const JournalPhotoIndex index(JournalPhotos{{"5", c.known}});
        EXPECT_EQ(index.first_match(c.file, "/root/new.jpg").has_value(), c.match) << c.what;
        EXPECT_EQ(prints_match(photo_print(c.file), photo_print(c.known)), c.match) << c.what;
    }
}

TEST(CatalogDuplicateTest, FirstKeyInByteOrderWinsAndOwnEntryIsSkipped) {
    JournalPhoto same = far_photo();
    same.md5 = "aaaa";
    JournalPhoto own = same;
    own.file = "/root/new.jpg";
    // "10" sorts before "9"; the file's own entry "0" comes first of all and is passed over.
    const JournalPhotos photos{{"0", own}, {"10", same}, {"9", same}, {"c-ref", far_photo()}};
    const JournalPhotoIndex index(photos);
    EXPECT_EQ(index.first_match(zero_file(), "/root/new.jpg"), std::optional<std::string>("10"));
    EXPECT_EQ(
        JournalPhotoIndex(JournalPhotos{{"0", own}}).first_match(zero_file(), "/root/new.jpg"),
        std::nullopt);
}

TEST(CatalogDuplicateTest, ArchiveRuleUsesIhashBelowSeven) {
    // 6 bits is the last distance accepted here, while the push's rule above still takes an ihash
    // at 8. Empty or 16-digit texts are refused even when equal.
    EXPECT_TRUE(archive_ihash_match(bits(64, 0), bits(64, 6)));
    EXPECT_FALSE(archive_ihash_match(bits(64, 0), bits(64, 7)));
    EXPECT_FALSE(archive_ihash_match("", ""));
    EXPECT_FALSE(archive_ihash_match(bits(16, 0), bits(16, 0)));
}

}  // namespace
}  // namespace kev::ops::catalog
