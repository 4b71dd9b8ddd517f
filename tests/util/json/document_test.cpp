/*
 * Runs the JSON readers over the same texts and checks that they accept and refuse alike, apart
 * from parse_strict, which also refuses duplicate keys. read_top_members is held to the result of
 * a full parse, so the two cannot drift apart on odd input. The rest covers the nesting limit,
 * compact writing of text with broken UTF-8, and the UTF-8 check itself.
 */
#include "util/json.h"

#include <gtest/gtest.h>

namespace {

using kev::json::parse;
using kev::json::parse_marking_duplicates;
using kev::json::parse_strict;

TEST(JsonRead, SurroundingTextRules) {
    struct Case {
        std::string text;
        bool ok;
    };
    // The explicit lengths 8 and 25 count the embedded NUL; without them the string would end
    // there and the row would test plain valid JSON.
    const Case cases[] = {
        {" \t\r\n{\"a\":1}\n ", true},
        {"{\"a\":1} x", false},
        {"{\"a\":1}{}", false},
        {"", false},
        {"\xEF\xBB\xBF{\"a\":1}", false},  // the reader would skip a BOM by itself
        {"\f{}", false},
        {"\"\xff\"", false},  // invalid UTF-8 inside a string
        // The library alone would take a NUL byte for the end of the text.
        {std::string("{\"a\":1}\0", 8), false},
        {std::string("{\"a\":1} \0{\"garbage\": true", 25), false},
    };
    for (const auto& c : cases) {
        // All three readers must agree on every row, so a change to the accepted surroundings has
        // to be made for each of them.
        EXPECT_EQ(parse(c.text).ok(), c.ok) << c.text;
        EXPECT_EQ(parse_strict(c.text).ok(), c.ok) << c.text;
        EXPECT_EQ(kev::json::read_top_members(c.text, {"a"}).has_value(), c.ok) << c.text;
    }
}

TEST(JsonRead, DuplicateKeysAreSeen) {
    const std::string text = R"({"a":1,"b":{"x":1,"x":2},"c":[{"k":1,"k":1}]})";
    EXPECT_TRUE(parse(text).ok());
    EXPECT_FALSE(parse_strict(text).ok());
    EXPECT_TRUE(parse_strict(R"({"a":{"x":1},"b":{"x":1}})").ok());  // same key, other objects

    auto marked = parse_marking_duplicates(text);
    ASSERT_TRUE(marked.ok());
    // The mark sits on the object that holds the repeated key, not on its parents: the root has
    // distinct keys and stays unmarked, while "b" and the object inside "c" are marked.
    EXPECT_FALSE(kev::json::has_duplicate_mark(*marked));
    EXPECT_TRUE(kev::json::has_duplicate_mark((*marked)["b"]));
    EXPECT_TRUE(kev::json::has_duplicate_mark((*marked)["c"][0]));
}

// Repeats open and close depth times around inner, so depth 2 with brackets and "1" gives [[1]].
// An empty close leaves the text unfinished.
std::string nested(std::size_t depth, const std::string& open, const std::string& inner,
                   const std::string& close) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i)
        text += open;
    text += inner;
    for (std::size_t i = 0; i < depth; ++i)
        text += close;
    return text;
}

// A reply nested tens of thousands deep once overflowed a worker's stack when written back.
TEST(JsonRead, NestingDeeperThanTheLimitIsRefused) {
    const std::size_t limit = kev::json::MAX_DEPTH;
    struct Case {
        const char* what;
        std::string text;
        bool ok;
    };
    // Depth counts containers open at one time, arrays and objects alike. In the sibling row the
    // two groups reach depth 201 with the outer array, although 401 arrays are opened in all.
    const Case cases[] = {
        {"arrays at the limit", nested(limit, "[", "1", "]"), true},
        {"arrays one deeper", nested(limit + 1, "[", "1", "]"), false},
        {"objects one deeper", nested(limit + 1, "{\"a\":", "1", "}"), false},
        {"twenty thousand arrays", nested(20000, "[", "", "]"), false},
        {"unclosed deep arrays", nested(20000, "[", "", ""), false},
        {"brackets inside strings do not count", "[\"" + std::string(5000, '[') + "\\\"\"]", true},
        {"siblings do not add up",
         "[" + nested(200, "[", "", "]") + "," + nested(200, "[", "", "]") + "]", true},
    };
    for (const auto& c : cases) {
        for (auto reader : {&parse, &parse_marking_duplicates, &parse_strict}) {
            const auto got = reader(c.text);
            EXPECT_EQ(got.ok(), c.ok) << c.what;
            if (!c.ok && !got.ok()) {
                // The refusal must name the nesting. For the unclosed text this means the depth is
                // noticed before the missing brackets are.
                EXPECT_NE(got.error().top().find("вложенность JSON"), std::string::npos) << c.what;
            }
        }
    }
}

// Replies read for a member or two build no document: what comes out is what the whole
// document would give, containers emptied.
TEST(JsonRead, TopMembersAsTheWholeDocumentGivesThem) {
    const std::size_t limit = kev::json::MAX_DEPTH;
    // The root object is itself one level, so x nested limit - 1 deep is just accepted and limit
    // deep is refused. Names inside x do not count as top members, and for a repeated name the
    // last value wins, so the third text gives "b".
    const std::string texts[] = {
        R"({"id":17,"x":[1,{"id":2}],"error":"нет"})",
        R"({"x":{"id":2,"error":"inner"}})",
        R"({"id":1,"id":"b"})",
        R"({"id":"b","id":[1,2]})",
        R"({"id":{"a":1},"error":null})",
        R"({"id":1.5,"error":true})",
        R"( {"id":18446744073709551615} )",
        "[{\"id\":1}]",
        "17",
        "\"id\"",
        "{\"id\":1} x",
        "\xEF\xBB\xBF{\"id\":1}",
        "{\"id\":1",
        "{\"id\":\"\xff\"}",
        "",
        "{\"id\":1,\"x\":" + nested(limit - 1, "[", "", "]") + "}",
        "{\"id\":1,\"x\":" + nested(limit, "[", "", "]") + "}",
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(text.size() < 100 ? text : text.substr(0, 100));
        const auto whole = parse(text);
        const auto got = kev::json::read_top_members(text, {"id", "error"});
        // Covers both invalid text and valid text that is no object, such as 17 or an array:
        // neither gives members.
        if (!whole || !whole->is_object()) {
            EXPECT_FALSE(got);
            continue;
        }
        nlohmann::json expected = nlohmann::json::object();
        for (const char* name : {"id", "error"}) {
            if (!whole->contains(name))
                continue;
            const auto& v = (*whole)[name];
            // Scalars are kept whole, including null and the largest unsigned 64-bit number, while
            // {"a":1} becomes {} and [1,2] becomes [].
            expected[name] = v.is_object()  ? nlohmann::json::object()
                             : v.is_array() ? nlohmann::json::array()
                                            : v;
        }
        // An object with none of the wanted names still gives a result, an empty object, which is
        // not the same as a refusal.
        ASSERT_TRUE(got);
        EXPECT_EQ(kev::json::dump_compact(*got), kev::json::dump_compact(expected));
    }
}

TEST(JsonWrite, CompactSortedAndNeverThrows) {
    // Keys are given out of order and one value ends in the invalid byte 0xFF. The output is
    // sorted, and that byte becomes U+FFFD, written EF BF BD, instead of raising an exception.
    nlohmann::json v = {{"b", 1}, {"a", "Привет \"q\"\n"}, {"bad", std::string("x\xff")}};
    const std::string out = kev::json::dump_compact(v);
    EXPECT_EQ(out, "{\"a\":\"Привет \\\"q\\\"\\n\",\"b\":1,\"bad\":\"x\xEF\xBF\xBD\"}");
    EXPECT_EQ(kev::json::quote("a\\b\x01"), "\"a\\\\b\\u0001\"");
}

// The refused bytes would decode to something under a lax reader: C0 AF to a slash, ED A0 80 to
// U+D800 and F4 90 80 80 to U+110000. D0 starts a two-byte letter whose second byte is absent.
TEST(Utf8, Validation) {
    EXPECT_TRUE(kev::json::is_valid_utf8("abc Привет 😀"));
    EXPECT_FALSE(kev::json::is_valid_utf8("\xC0\xAF"));          // overlong
    EXPECT_FALSE(kev::json::is_valid_utf8("\xED\xA0\x80"));      // surrogate
    EXPECT_FALSE(kev::json::is_valid_utf8("\xD0"));              // cut short
    EXPECT_FALSE(kev::json::is_valid_utf8("\xF4\x90\x80\x80"));  // above U+10FFFF
}

}  // namespace
