// The shared readers of the dialogs: typed numbers, stroke colours and saved JSON fields.
#include <cmath>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "desktop/templates/dialog_options.h"

using namespace kev::desktop::templates;

namespace {

// An empty optional keeps "does not read" apart from a text that reads as zero.
struct NumberCase {
    const char* text;
    std::optional<double> expected;  // nullopt: does not read
};

// After trimming, the whole text has to be one number: "12mm" and "1e" are refused rather than
// read as 12 and 1. The hexadecimal form "0x10" is refused too.
TEST(LenientNumber, ReadsCommaAndTrimsAndRefusesPartialText) {
    const NumberCase cases[] = {{"1,5", 1.5},
                                {" 2 ", 2.0},
                                {"\xC2\xA0"
                                 "3\t",
                                 3.0},  // no-break space trimmed
                                {"-1", -1.0},
                                {"+4", 4.0},
                                {"1e-1", 0.1},
                                {"2.5E2", 250.0},
                                {".5", 0.5},
                                {"5.", 5.0},
                                {"abc", std::nullopt},
                                {"", std::nullopt},
                                {"1,5,0", std::nullopt},
                                {"1.5.0", std::nullopt},
                                {"1e", std::nullopt},
                                {"e5", std::nullopt},
                                {"0x10", std::nullopt},
                                {"12mm", std::nullopt},
                                {".", std::nullopt},
                                {"- 1", std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto got = read_lenient_number(c.text);
        // Stops at a mismatch, so the dereference of the expected value below is reached only when
        // it holds one.
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        if (got) {
            EXPECT_DOUBLE_EQ(*got, *c.expected);
        }
    }
}

// The reader accepts the words for infinity and NaN, and stroke_width_value then turns them into
// null, since JSON has no such numbers.
TEST(LenientNumber, WordsGiveInfinityAndNotANumberInAnyCase) {
    EXPECT_EQ(*read_lenient_number("inf"), INFINITY);
    EXPECT_EQ(*read_lenient_number("-Infinity"), -INFINITY);
    EXPECT_TRUE(std::isnan(*read_lenient_number("NaN")));
    EXPECT_FALSE(read_lenient_number("infin").has_value());
    EXPECT_TRUE(stroke_width_value(INFINITY).is_null());
    EXPECT_TRUE(stroke_width_value(NAN).is_null());
    EXPECT_EQ(stroke_width_value(2.0).dump(), "2.0");
}

TEST(LenientNumber, IgnoresTheUsersDecimalSeparator) {
    // The desktop runs under the user's locale; a comma locale must not change the reading.
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    // Copied because a later setlocale call may overwrite the string that the returned pointer
    // refers to.
    const std::string saved = previous != nullptr ? previous : "C";
    // The second locale is tried only if the first is missing. When both fail the locale is
    // unchanged, so skipping needs no restore.
    if (std::setlocale(LC_NUMERIC, "ru_RU.UTF-8") == nullptr &&
        std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr) {
        GTEST_SKIP() << "no comma locale installed";
    }
    EXPECT_DOUBLE_EQ(*read_lenient_number("1,25"), 1.25);
    // The locale belongs to the whole process, so tests that run later would otherwise inherit the
    // comma.
    std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(StrokeColor, AcceptsSixHexDigitsAfterAnyHashes) {
    const std::array<int, 3> green{0, 255, 0};
    for (const char* text : {"00ff00", "#00ff00", "##00ff00", "#00FF00", "  #00ff00\t"}) {
        SCOPED_TRACE(text);
        ASSERT_TRUE(read_stroke_color(text).has_value());
        EXPECT_EQ(*read_stroke_color(text), green);
    }
    // Each pair of digits is one channel and the case may be mixed: 1a, 2B and 3c give 26, 43 and
    // 60.
    EXPECT_EQ(*read_stroke_color("#1a2B3c"), (std::array<int, 3>{0x1a, 0x2b, 0x3c}));
    // "0x00ff" has six characters but x is no hex digit, and "# 00ff00" has a space inside. The
    // last text ends in a Cyrillic letter that looks like a Latin A.
    for (const char* text :
         {"#0f0", "#00ff00aa", "#00fg00", "", "#", "# 00ff00", "0x00ff", "#00ff0\xD0\x90"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(read_stroke_color(text).has_value());
    }
}

TEST(SavedFields, TakeOnlyTheirOwnKind) {
    const auto saved = nlohmann::json::parse(R"({
        "int": 12, "float": 12.0, "exp": 1.2e1, "text": "2", "bool": true, "null": null,
        "big": 4294967298, "neg": -5, "huge": 9223372036854775808, "max": 9223372036854775807,
        "arr": [1], "obj": {"a": 1}, "s": " #abc ", "Key": 7})");
    struct IntCase {
        const char* key;
        std::int32_t expected;
    };
    // Integers keep their low 32 bits: 4294967298 is 2^32 + 2 and gives 2, and 2^63 - 1 has all
    // those bits set and gives -1. 2^63 does not fit a signed 64-bit integer and takes the
    // default, as do 12.0 and 1.2e1, which are stored as floating point.
    const IntCase ints[] = {{"int", 12},  {"float", 30}, {"exp", 30}, {"text", 30},   {"bool", 30},
                            {"null", 30}, {"big", 2},    {"neg", -5}, {"huge", 30},   {"max", -1},
                            {"arr", 30},  {"obj", 30},   {"key", 30}, {"missing", 30}};
    for (const auto& c : ints) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(json_int_field_or(saved, c.key, 30), c.expected);
    }
    EXPECT_TRUE(json_bool_field_or(saved, "bool", false));
    EXPECT_FALSE(json_bool_field_or(saved, "int", false));
    EXPECT_EQ(json_text_field_or(saved, "s", "d"), " #abc ");
    EXPECT_EQ(json_text_field_or(saved, "int", "d"), "d");
    // An array or a bare number has no fields, so the reader returns the default instead of
    // throwing.
    EXPECT_EQ(json_text_field_or(nlohmann::json::array({"s"}), "s", "d"), "d");
    EXPECT_EQ(json_int_field_or(nlohmann::json(5), "int", 30), 30);
}

}  // namespace
