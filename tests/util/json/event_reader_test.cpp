// The streaming reader of large replies against the JSON library's event parser: the same
// events and the same verdict on every text, however it is cut into pieces (random texts are
// the fuzz target's, damaged replies the getcat reader's tests); and nothing but white space
// after the value.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/json/event_log.h"
#include "util/json/text_streambuf.h"

namespace kev::json::test {
namespace {

std::string printable(const std::string& text) {
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void expect_same_events(const std::string& text) {
    const EventLog library = read_with_library(text);
    for (std::size_t block :
         {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}, std::size_t{64 * 1024}}) {
        const EventLog fast = read_streaming(text, block);
        EXPECT_EQ(fast.refused, library.refused) << printable(text) << " in pieces of " << block;
        EXPECT_EQ(fast.events, library.events) << printable(text) << " in pieces of " << block;
    }
}

TEST(JsonEventReader, EventsAndVerdictsAsTheLibrarysParser) {
    const std::vector<std::string> texts = {
        R"({"a":[1,-2,3.5,-0,0.0,1e2,1E-2,-1.5e+3,true,false,null,"s",{},[]],"b":{"c":"d"}})",
        "  [ 1 , { \"k\" : [ ] } ]\r\n\t",
        R"(18446744073709551615)",
        R"(18446744073709551616)",
        R"(-9223372036854775808)",
        R"(-9223372036854775809)",
        R"(1e400)",
        R"(-1E+309)",
        R"(1e-400)",
        R"([-1e-400,-0.0,-0])",
        R"(0.0000000000000000000000000000000000000000001)",
        R"("\u0041\/\b\f\n\r\t\"\\\u00e9\u0416\ud83d\ude00\u0000")",
        R"("\ud800")",
        R"("\udc00")",
        R"("\ud800\u0041")",
        R"("\ud800\udbff")",
        R"("\u12")",
        R"("\x")",
        "\"a\tb\"",
        "\"\x7f\"",
        "\"\xc0\x80\"",
        "\"\xc2\x80\xdf\xbf\"",
        "\"\xe0\x9f\x80\"",
        "\"\xe0\xa0\x80\xed\x9f\xbf\"",
        "\"\xed\xa0\x80\"",
        "\"\xf0\x8f\xbf\xbf\"",
        "\"\xf0\x90\x80\x80\xf4\x8f\xbf\xbf\"",
        "\"\xf4\x90\x80\x80\"",
        "\"\xf5\x80\x80\x80\"",
        "\"\xe2\x82\"",
        "\xEF\xBB\xBF{}",
        "01",
        "1.",
        ".5",
        "-",
        "1e",
        "+1",
        "tru",
        "nulls",
        "[1,]",
        "[,1]",
        "{\"a\" 1}",
        "{\"a\":1,}",
        "{,\"a\":1}",
        "{1:2}",
        "[]]",
        "{}}",
        "[1 2]",
        "\f{}",
        "{}\v",
        "",
        " ",
        "[",
        "{\"a\"",
        "{\"a\":",
        "\"",
        "\"\\",
        "[1",
        "{\"a\":1",
        "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]",
        std::string("\"a\0b\"", 5),
        std::string("[\0]", 3),
    };
    for (const std::string& text : texts)
        expect_same_events(text);
}

// A NUL byte does not end the text: a reply that goes on after one is no JSON, whatever follows.
TEST(JsonEventReader, OnlyWhiteSpaceMayFollowTheValue) {
    const struct {
        std::string text;
        bool taken;
    } cases[] = {
        {"{\"cities\":[]} \t\r\n", true},
        {std::string("{\"cities\":[]}\0", 14), false},
        {std::string("{\"cities\":[]}\0 trailing", 23), false},
        {std::string("{\"cities\":[]}\0{\"garbage\": true", 31), false},
        {std::string("[1] \n\0", 6), false},
        {"{\"cities\":[]} x", false},
        {"{\"cities\":[]}{}", false},
        {"{\"cities\":[]}\f", false},
    };
    for (const auto& c : cases) {
        for (std::size_t block : {std::size_t{1}, std::size_t{5}, std::size_t{64 * 1024}}) {
            const EventLog log = read_streaming(c.text, block);
            EXPECT_EQ(!log.refused, c.taken) << printable(c.text) << " in pieces of " << block;
        }
    }
}

// A handler that stops ends the reading there, with no more events and no syntax error.
TEST(JsonEventReader, AHandlerThatStopsEndsTheReading) {
    struct StopAtSecond : EventLog {
        int strings = 0;
        bool string(std::string& s) { return EventLog::string(s) && ++strings < 2; }
    };
    const std::string text = R"(["a","b","c"])";
    TextStreamBuf buf(text);
    StopAtSecond h;
    EXPECT_FALSE(JsonEventReader<StopAtSecond>(buf, h).run());
    EXPECT_FALSE(h.refused);
    EXPECT_EQ(h.events, "[\nstring 1 a\nstring 1 b\n");
}

}  // namespace
}  // namespace kev::json::test
