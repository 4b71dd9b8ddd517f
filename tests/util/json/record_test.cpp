// Records read strictly from the program's own files and written back in their exact layout,
// on a record of the tests' own: the hand-written reader against the second reader built on the
// JSON library's events, and the writer's bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "util/json.h"
#include "util/json/record_io.h"
#include "util/json/record_reader.h"
#include "util/json/reference_reader.h"

namespace kev::json::test {
namespace {

// Each text goes to record_reader::decode and to the reference, and the two optional Docs are
// compared whole, so the readers must agree on refusals as well as on every field. The defaulted
// comparisons of Leaf and Doc make that possible. The visit_fields overloads tell the reference
// which fields exist, under which names and in which order. The writer is held to literal bytes,
// and its quoting to what the JSON library dumps for the same string.
struct Leaf {
    std::uint32_t n = 0;
    std::string s;
    bool operator==(const Leaf&) const = default;
};

struct Doc {
    std::uint64_t id = 0;
    std::optional<std::uint64_t> parent;
    std::string title;
    std::vector<Leaf> leaves;
    std::map<std::string, Leaf> named;
    bool operator==(const Doc&) const = default;
};

// L may be Leaf or const Leaf, so one overload serves reading and writing, and the constraint
// keeps it apart from Doc's. It has to stay in Leaf's own namespace: the unqualified calls in
// reference_reader.h find it through the type of the argument.
template <class V, class L>
requires std::is_same_v<std::remove_const_t<L>, Leaf>
void visit_fields(V& v, L& r) {
    v("n", r.n);
    v("s", r.s);
}

// The order is part of the format. In the array form [7,5,"t",[[1]],{"k":{}}] the places mean id
// 7, parent 5, title "t", one leaf with n 1, and a default Leaf under "k"; the writer's expected
// bytes follow the same order.
template <class V, class D>
requires std::is_same_v<std::remove_const_t<D>, Doc>
void visit_fields(V& v, D& r) {
    v("id", r.id);
    v("parent", r.parent);
    v("title", r.title);
    v("leaves", r.leaves);
    v("named", r.named);
}

std::optional<Doc> reference(const std::string& text) {
    // The parsed value is used only as a yes or no. The NUL cases depend on this step, because the
    // library's event parser takes a NUL byte for the end of the text and decode alone would
    // accept "{}\0".
    if (!kev::json::parse(text))  // the depth limit, the plain grammar, nothing after the value
        return std::nullopt;
    return reference_reader::decode<Doc>(text);
}

TEST(JsonRecordReader, ReadsAsTheReferenceReads) {
    // Limits are tested from both sides: 4294967295 fits the 32-bit n and 4294967296 does not; 255
    // arrays inside the outer object make 256 levels and pass, one more is refused. Texts with a
    // NUL carry an explicit length, without which the string would stop at that byte.
    const struct {
        std::string text;
        bool ok;
    } cases[] = {
        {R"({"id":7,"parent":null,"title":"Т\u0041","leaves":[{"n":1,"s":"x"},[2,"y"]],
            "named":{"b":{"n":3},"a":[4]}})",
         true},
        {R"([7,5,"t",[[1]],{"k":{}}])", true},
        {R"([7])", true},
        {R"([])", true},
        {R"([7,null,"t",[],{},5])", false},
        {R"({"other":{"a":[1,{"b":2e5}],"c":"\u00e9"},"id":1})", true},
        {R"({"other":1,"other":2})", false},
        {R"({"id":1,"id":1})", false},
        {R"({"id":1,"\u0069d":2})", false},
        {R"({"named":{"k":{"n":1},"k":{"n":2}}})", true},
        {R"({"leaves":[{"n":4294967295}]})", true},
        {R"({"leaves":[{"n":4294967296}]})", false},
        {R"({"id":18446744073709551615})", true},
        {R"({"id":18446744073709551616})", false},
        {R"({"id":-0})", true},
        {R"({"id":-1})", false},
        {R"({"id":1.0})", false},
        {R"({"id":"1"})", false},
        {R"({"parent":-1})", false},
        {R"({"title":null})", false},
        {R"({"leaves":{}})", false},
        {R"({"named":[]})", false},
        {R"({"leaves":[1]})", false},
        {R"({"other":1e400})", false},
        {R"("doc")", false},
        {"{} x", false},
        {"{}{}", false},
        {std::string("{}\0", 3), false},
        {std::string("{} \0{\"id\":1}", 12), false},
        {"\xEF\xBB\xBF{}", false},
        {" \t\r\n{}\r\n", true},
        {"{\"other\":" + std::string(255, '[') + std::string(255, ']') + "}", true},
        {"{\"other\":" + std::string(256, '[') + std::string(256, ']') + "}", false},
        {"{\"title\":\"\xC3\"}", false},
        {"{\"title\":\"a\x01\"}", false},
    };
    for (const auto& c : cases) {
        const auto fast = record_reader::decode<Doc>(c.text);
        // The expected verdict is checked apart from the comparison, since two readers that are
        // wrong in the same way would still compare equal.
        EXPECT_EQ(fast.has_value(), c.ok) << c.text;
        EXPECT_EQ(fast, reference(c.text)) << c.text;
    }
    // The later entry replaces the earlier one whole and is not merged into it: n comes out as 0,
    // not as the 1 of the first entry.
    const auto later = record_reader::decode<Doc>(R"({"named":{"k":{"n":1},"k":{"s":"b"}}})");
    ASSERT_TRUE(later);
    EXPECT_EQ(later->named, (std::map<std::string, Leaf>{{"k", Leaf{0, "b"}}}));
}

TEST(JsonRecordReader, NamedMapKeysAreCheckedAndDropped) {
    const record_reader::KeySkip skip = [](std::string_view key) { return key == "drop"; };
    const auto read =
        record_reader::decode<Doc>(R"({"named":{"drop":{"n":1,"s":"x"},"k":{"n":2}}})", &skip);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->named, (std::map<std::string, Leaf>{{"k", Leaf{2, ""}}}));
    // A dropped entry is still read by all the rules, so a negative n or a repeated key inside it
    // refuses the whole text.
    EXPECT_FALSE(record_reader::decode<Doc>(R"({"named":{"drop":{"n":-1}}})", &skip));
    EXPECT_FALSE(record_reader::decode<Doc>(R"({"named":{"drop":{"n":1,"n":1}}})", &skip));
}

TEST(JsonRecordWriter, ExactLayoutAndComparison) {
    Doc d;
    d.id = 7;
    d.title = "Школа \"5\"\n\x01";
    d.leaves = {Leaf{1, "x"}};
    d.named = {{"k", Leaf{}}};
    const std::string bytes = record_io::encode(d);
    EXPECT_EQ(bytes,
              "{\n"
              "  \"id\": 7,\n"
              "  \"parent\": null,\n"
              "  \"title\": \"Школа \\\"5\\\"\\n\\u0001\",\n"
              "  \"leaves\": [\n"
              "    {\n"
              "      \"n\": 1,\n"
              "      \"s\": \"x\"\n"
              "    }\n"
              "  ],\n"
              "  \"named\": {\n"
              "    \"k\": {\n"
              "      \"n\": 0,\n"
              "      \"s\": \"\"\n"
              "    }\n"
              "  }\n"
              "}");
    EXPECT_EQ(record_reader::decode<Doc>(bytes), d);
    EXPECT_EQ(record_io::encode(Doc{}),
              "{\n  \"id\": 0,\n  \"parent\": null,\n  \"title\": \"\",\n  \"leaves\": [],\n"
              "  \"named\": {}\n}");

    EXPECT_TRUE(record_io::encodes_to(d, bytes));
    // The comparison must fail on one byte too many, on a missing first byte, and on equal length
    // with one byte changed. The '#' occurs nowhere in the layout, so the last is a real change.
    EXPECT_FALSE(record_io::encodes_to(d, bytes + "\n"));
    EXPECT_FALSE(record_io::encodes_to(d, bytes.substr(1)));
    std::string other = bytes;
    other[bytes.size() / 2] = '#';
    EXPECT_FALSE(record_io::encodes_to(d, other));
}

// A text is quoted as the JSON library quotes it, whatever byte needs its escape and wherever it
// stands among the eight-byte words the quoting steps over.
TEST(PrettyJson, QuotesAsTheLibraryDoesAtEveryPlace) {
    // The quote and the backslash need an escape; the others listed here must pass through
    // unchanged, as must each byte of the longer characters.
    std::vector<std::string> specials{"\"", "\\", "\x7f", "/", "é", "Ж", "😀"};
    for (int c = 0; c < 0x20; ++c)
        specials.push_back(std::string(1, char(c)));
    for (const std::string& special : specials) {
        // Up to 20 filler bytes put the special at every offset of the first two eight-byte words
        // and into the third.
        for (std::size_t length = 0; length <= 20; ++length) {
            for (std::size_t at = 0; at <= length; ++at) {
                std::string text(length, 'a');
                text.insert(at, special);
                // The copy in front shifts the first one: with a one-byte special, at 3 gives
                // bytes 0 and 4, at 9 gives bytes 0 and 10.
                if (length > 10)
                    text.insert(0, special);  // two, in one word or in two
                std::string quoted;
                append_quoted(quoted, text);
                EXPECT_EQ(quoted, nlohmann::json(text).dump()) << int(special[0]) << " " << at;
            }
        }
    }
}

}  // namespace
}  // namespace kev::json::test
