// The hand-written reader of the catalog files against a second reader built on the JSON
// library: the corners of the JSON grammar, and many damaged copies of real files.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "ops/catalog/journal.h"
#include "ops/catalog/manifest.h"
#include "util/json.h"
#include "util/json/reference_reader.h"

namespace kev::ops::catalog {
namespace {

// Checks the catalog's fast decoders against a slower reference, and the manifest comparison
// against the encoder's own bytes. A text goes through both readers, and the two optionals must be
// equal, so the readers have to agree on refusal as well as on content. A fixed table pins the
// verdict for each grammar corner, while seeded random damage looks for disagreements nobody
// listed. The last test needs no reference: it encodes a large manifest, then alters, shortens or
// extends the bytes and expects a mismatch.
template <class R>
std::optional<R> reference(const std::string& text) {
    if (!kev::json::parse(text))  // the depth limit and the plain grammar
        return std::nullopt;
    return kev::json::reference_reader::decode<R>(text);
}

std::string nested(int levels, const std::string& inner) {
    return std::string(std::size_t(levels), '[') + inner + std::string(std::size_t(levels), ']');
}

TEST(CatalogReader, GrammarCornersAsTheReferenceReadsThem) {
    struct Case {
        std::string text;
        // Whether decode_manifest must return a value. It is checked even where as_reference is
        // false and the comparison is skipped.
        bool ok;
        // The library's parser takes a NUL byte for the end of the text and ignores what follows.
        bool as_reference = true;
    };
    const std::vector<Case> cases = {
        {R"({"title":"\u0041\/\b\f\n\r\t\"\\\u00e9\u0416"})", true},
        {R"({"title":"\ud83d\ude00 \uD83D\uDE00"})", true},
        {R"({"title":"\udc00"})", false},
        {R"({"title":"\ud83d"})", false},
        {R"({"title":"\ud83d\u0041"})", false},
        {R"({"title":"\x"})", false},
        {R"({"title":"\u12"})", false},
        {"{\"title\":\"a\tb\"}", false},
        {"{\"title\":\"\x7f\"}", true},
        {"{\"title\":\"\xF0\x9F\x98\x80\xEF\xBF\xBF\"}", true},
        {"{\"title\":\"\xC0\x80\"}", false},
        {"{\"title\":\"\xE0\x80\x80\"}", false},
        {"{\"title\":\"\xED\xA0\x80\"}", false},
        {"{\"title\":\"\xF4\x90\x80\x80\"}", false},
        {"{\"title\":\"\xF5\x80\x80\x80\"}", false},
        {"{\"title\":\"\xD0\"}", false},
        {"{\"title\":\"\xD0\xB0\xD0\"}", false},
        {R"({"\u0074itle":"a"})", true},
        {R"({"title":"a","\u0074itle":"b"})", false},
        {R"({"city_id":-0})", true},
        {R"({"city_id":-1})", false},
        {R"({"city_id":0e0})", false},
        {R"({"city_id":01})", false},
        {R"({"city_id":+1})", false},
        {R"({"x":1e400})", false},
        {R"({"x":-1.5E+400})", false},
        {R"({"x":1e-400})", true},
        {R"({"x":0.0000000000000000000000000000000000000000001})", true},
        {R"({"x":-12345678901234567890123})", true},
        {R"({"x":-9223372036854775809})", true},
        {R"({"x":[1.,2]})", false},
        {R"({"x":.5})", false},
        {R"({"x":1e})", false},
        {R"({"x":-})", false},
        {R"({"x":[{"a":1,"a":2}],"y":{"":[true,false,null,"s",{}]}})", true},
        {R"({"x":1,"x":2})", false},
        {R"({"x":tru})", false},
        {R"({"x":nulls})", false},
        {R"({"x":[1,]})", false},
        {R"({"x":{"a":1,}})", false},
        {R"({"x":{"a" 1}})", false},
        {R"({"x":{1:1}})", false},
        {R"({"x":[1 2]})", false},
        {R"({"title":"a",})", false},
        {R"({,"title":"a"})", false},
        {R"(["a"])", false},
        {R"([1,"r",1,2,"T",[],])", false},
        {R"([1 , "r" , 1 , 2 , "T" , [ ] ])", true},
        {R"({"teachers":[[]],"title":"t"})", true},
        {R"({"teachers":[["r",null,"f","d",[[]]]]})", true},
        {R"({"teachers":[{"photos":[[1,"a","m",1,2,"o","s","i","p","d","c",3,4,1,"extra"]]}]})",
         false},
        // A bookkeeping count that does not read is not known; the record reads all the same.
        {R"({"teachers":[{"photos":[[1,"a","m",1,2,"o","s","i","p","d","c","x",[7],{}]]}]})", true},
        {R"({"teachers":[{"photos":[{"photo_id":1,"size":"x","mtime":-1,"unlisted":null}]}]})",
         true},
        {"\f{}", false},
        {"{}\v", false},
        {std::string("{}\0", 3), false, false},
        {std::string("{}\0x", 4), false, false},
        {"{\"x\":" + nested(255, "") + "}", true},
        {"{\"x\":" + nested(256, "") + "}", false},
        {"{\"x\":" + nested(255, "{\"a\":[]}") + "}", false},
        {"{", false},
        {"{\"title\"", false},
        {"{\"title\":", false},
        {"{\"title\":\"a", false},
        {"{\"title\":\"a\\", false},
    };
    for (const Case& c : cases) {
        const auto fast = decode_manifest(c.text);
        EXPECT_EQ(fast.has_value(), c.ok) << c.text;
        if (c.as_reference) {
            EXPECT_EQ(fast, reference<Manifest>(c.text)) << c.text;
        }
    }
    const auto escaped = decode_manifest(R"({"title":"\u0041\/\ud83d\ude00\u00e9"})");
    ASSERT_TRUE(escaped);
    EXPECT_EQ(escaped->title, "A/\xF0\x9F\x98\x80\xC3\xA9");
}

// Damaged copies of real files: bytes replaced, dropped, doubled or moved.
template <class R>
void check_damaged_copies(const std::string& seed, std::uint32_t rng_seed) {
    // Mostly characters with a meaning in JSON, so that an edit often lands near the grammar's
    // edge. The high bytes are UTF-8 lead and continuation bytes plus FF, which is never valid in
    // UTF-8.
    static const std::string ALPHABET =
        "{}[]\",:\\ \n0123456789-+.eEtrufalsnu\x80\xBF\xC3\xED\xF0\xFF";
    std::mt19937 rng(rng_seed);
    // Gives an index from 0 to n - 1. n must not be 0, since n - 1 would wrap to the largest
    // size_t; the edit loop therefore stops once the text is empty.
    auto pick = [&](std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
    };
    int differ = 0;
    for (int round = 0; round < 4000; ++round) {
        std::string text = seed;
        // One to three edits, each applied to the result of the one before.
        const std::size_t edits = 1 + pick(3);
        for (std::size_t e = 0; e < edits && !text.empty(); ++e) {
            const std::size_t at = pick(text.size());
            switch (pick(4)) {
                case 0:
                    text[at] = ALPHABET[pick(ALPHABET.size())];
                    break;
                case 1:
                    // Removes one to three bytes; erase stops at the end of the text when fewer
                    // remain.
                    text.erase(at, 1 + pick(3));
                    break;
                case 2:
                    text.insert(at, 1, ALPHABET[pick(ALPHABET.size())]);
                    break;
                default: {
                    // Copies up to 24 bytes from one place to another and leaves the source in
                    // place, which can repeat whole keys or brackets. In "abcdef", from 3, length
                    // 2 and at 1 give "adebcdef".
                    const std::size_t from = pick(text.size());
                    const std::string piece = text.substr(from, 1 + pick(24));
                    text.insert(at, piece);
                }
            }
        }
        // The branch is chosen at compile time, so the lambda's return type comes from one decoder
        // alone; an ordinary if would give two conflicting types.
        const auto fast = [&] {
            if constexpr (std::is_same_v<R, Manifest>)
                return decode_manifest(text);
            else
                return decode_journal(text);
        }();
        // differ grows only on a mismatch, because && skips the increment otherwise. The first
        // five texts are printed and later ones are just counted.
        if (fast != reference<R>(text) && ++differ <= 5)
            ADD_FAILURE() << "the readers differ on: " << text;
    }
    EXPECT_EQ(differ, 0);
}

TEST(CatalogReader, DamagedFilesReadAsTheReferenceReadsThem) {
    Manifest m;
    m.local_ref = "ref-s";
    m.city_id = 12;
    m.org_id = 340;
    // JSON requires the quotes, the backslash and the control character to be escaped, so damage
    // can also hit escape sequences.
    m.title = "Школа \"№5\"\\\x01";
    PhotoRec p{77, "77.webp", "aa", 1200, 1600, "missing", "synced", "ih", "p6", "dh", ""};
    m.teachers.push_back(TeacherRec{"ref-t1", 9, "Иванова Анна", "Иванова Анна", {p, p}});
    m.teachers.push_back(TeacherRec{"ref-t2", std::nullopt, "Петров", "Петров", {}});
    check_damaged_copies<Manifest>(encode_manifest(m), 1);
    // The same kind of record in positional form, where a lost or doubled comma shifts the meaning
    // of later entries.
    check_damaged_copies<Manifest>(R"([3,"r",1,2,"T",[["t",5,"Ф","d",[[9,"9.webp"]]],[]]])", 2);
    check_damaged_copies<Manifest>(R"({"x":{"a":[1e5,-2,true,null,"\u00e9"]},"title":"t"})", 3);

    Journal j;
    j.version = 2;
    j.updated = 1700000000;
    j.cities = {CityDir{"Москва", 12, "ref-c", "Москва"}};
    j.photos["45"] = JournalPhoto{"m", "i", "p", "d", 10, 20, 12, 340, 9, "/cat/Москва/a.jpg"};
    // An entry with default fields beside a full one, so both extremes are damaged.
    j.photos["123"] = JournalPhoto{};
    j.deleted = {DeletedEntry{5, "/cat/x.jpg", dims_text(1200, 1600), "дубль"}};
    check_damaged_copies<Journal>(encode_journal(j), 4);
    // The key "1" appears twice, first with an object and then with an array. A seed need not be
    // readable itself, as only agreement is checked.
    check_damaged_copies<Journal>(R"({"photos":{"1":{"md5":"a"},"1":["b"],"2":[]},"z":[]})", 5);
}

}  // namespace
}  // namespace kev::ops::catalog

namespace kev::ops::catalog {
namespace {

// The pull leaves a manifest alone when its bytes would not change; the comparison is made
// piece by piece, so a difference anywhere, also past the first pieces, must show.
TEST(CatalogWriter, ComparesWithTheBytesOnDisk) {
    Manifest m;
    m.title = "Школа";
    for (std::uint64_t t = 0; t < 60; ++t) {
        TeacherRec rec{"ref", t, "Учитель", "Учитель", {}};
        // The ids run without repeats from 0 to 179: teacher 59 with p = 2 gives 179. The
        // 64-character strings alone add 180 * 64 = 11520 bytes.
        for (std::uint64_t p = 0; p < 3; ++p)
            rec.photos.push_back(PhotoRec{t * 3 + p, "x.webp", "m", 1, 2, "present", "synced",
                                          std::string(64, 'a'), "p", "d", ""});
        m.teachers.push_back(rec);
    }
    const std::string bytes = encode_manifest(m);
    // Stops the test if the text is too short, which also keeps offset 20000 below inside it.
    ASSERT_GT(bytes.size(), 50000u);  // several pieces
    EXPECT_TRUE(manifest_encodes_to(m, bytes));
    for (const std::size_t at : {std::size_t(0), std::size_t(20000), bytes.size() - 1}) {
        std::string other = bytes;
        // Writes a tab over a space and a space over anything else, so the byte is sure to change
        // while the length stays the same.
        other[at] = other[at] == ' ' ? '\t' : ' ';
        EXPECT_FALSE(manifest_encodes_to(m, other)) << at;
    }
    // A matching beginning is not enough: text one byte short, one byte long or empty must be
    // refused too.
    EXPECT_FALSE(manifest_encodes_to(m, bytes.substr(0, bytes.size() - 1)));
    EXPECT_FALSE(manifest_encodes_to(m, bytes + " "));
    EXPECT_FALSE(manifest_encodes_to(m, ""));
}

}  // namespace
}  // namespace kev::ops::catalog
