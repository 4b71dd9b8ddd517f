// The album template options: the job body per album type, the checks before it, the saved
// form and the window's height rule.
#include <string>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "desktop/templates/album_template_values.h"
#include "util/json.h"

using namespace kev::desktop::templates;

namespace {

// Uses EXPECT because a function that returns a value cannot use ASSERT. A failed body yields an
// empty string, so the caller's comparison fails as well instead of reading a missing value.
std::string body_text(const AlbumTemplateValues& v) {
    auto body = album_template_job_body(v);
    EXPECT_TRUE(body.ok()) << (body.ok() ? "" : body.error());
    return body.ok() ? kev::json::dump_compact(*body) : std::string();
}

// The shared colour and border give every body the same stroke part: #102030 becomes [16,32,48],
// and "1,5" with its decimal comma becomes 1.5.
AlbumTemplateValues with_type(std::int32_t type) {
    AlbumTemplateValues v;
    v.type = type;
    v.color = "#102030";
    v.border = "1,5";
    return v;
}

// Types 0 and 4 share one set of keys and differ in album_type. The keys stand in alphabetical
// order in the expected text, so the whole body can be compared as a string.
TEST(AlbumTemplateJobBody, StandardTypesSendTheStandardOptions) {
    AlbumTemplateValues v = with_type(0);
    // With loc 0 the body has cover_photos 0 and passes the cover choice on as portrait_cover 1.
    v.loc = 0;
    v.cover = 1;
    v.pages = 12;
    v.common = 7;
    v.vin = 1;
    v.teacher = 1;
    v.children = 99;  // saved, never sent for a standard album
    EXPECT_EQ(
        body_text(v),
        R"({"album_type":"standard","common_photo_page":7,"cover_photos":0,)"
        R"("job":"make_album_template","pages":12,"portrait_cover":1,)"
        R"("stroke_color":[16,32,48],"stroke_width_mm":1.5,"teacher_spread":1,"vin_layout":1})");
    v.type = 4;
    // The cover field is still 1, but with loc 1 the body says portrait_cover 0 and cover_photos
    // 2: the portrait choice counts only while loc is 0.
    v.loc = 1;
    EXPECT_EQ(
        body_text(v),
        R"({"album_type":"standardrnd","common_photo_page":7,"cover_photos":2,)"
        R"("job":"make_album_template","pages":12,"portrait_cover":0,)"
        R"("stroke_color":[16,32,48],"stroke_width_mm":1.5,"teacher_spread":1,"vin_layout":1})");
}

// Types 1 and 3 read the fields ending in _n, together with children and left_only. The fields for
// types 0 and 4 keep their values without reaching the body.
TEST(AlbumTemplateJobBody, NormalTypesSendTheNormalOptions) {
    AlbumTemplateValues v = with_type(1);
    v.children = 25;
    // cover_n is a choice index, not a count: 0 is sent as cover_photos 1, and 1 as cover_photos 2
    // further down.
    v.cover_n = 0;
    v.pages_n = 20;
    v.common_n = 4;
    v.teacher_n = 1;
    v.left_only = true;
    v.loc = 0;  // saved, never sent for a normal album
    EXPECT_EQ(body_text(v),
              R"({"album_type":"normal","children_total":25,"common_photo_page":4,)"
              R"("cover_photos":1,"job":"make_album_template","pages":20,)"
              R"("stroke_color":[16,32,48],"stroke_width_mm":1.5,"teacher_only_left":1,)"
              R"("teacher_spread":1})");
    v.type = 3;
    v.cover_n = 1;
    // An unticked box is still sent, as teacher_only_left 0; the key does not disappear.
    v.left_only = false;
    EXPECT_EQ(body_text(v),
              R"({"album_type":"normalrnd","children_total":25,"common_photo_page":4,)"
              R"("cover_photos":2,"job":"make_album_template","pages":20,)"
              R"("stroke_color":[16,32,48],"stroke_width_mm":1.5,"teacher_only_left":0,)"
              R"("teacher_spread":1})");
}

TEST(AlbumTemplateJobBody, FolderSendsOnlyItsPortraitFlags) {
    AlbumTemplateValues v = with_type(2);
    // The trailing blank is ignored and the whole number is still written as a float, 2.0.
    v.border = "2 ";
    EXPECT_EQ(body_text(v),
              R"({"album_type":"papka","job":"make_album_template","portrait_cover":0,)"
              R"("portrait_spread":0,"stroke_color":[16,32,48],"stroke_width_mm":2.0})");
    v.papka_cover = true;
    v.papka_spread = true;
    // "NaN" parses as a number, but JSON has no way to write it, so the width comes out as null
    // and not as the 0.0 used for unreadable text.
    v.border = "NaN";
    EXPECT_EQ(body_text(v),
              R"({"album_type":"papka","job":"make_album_template","portrait_cover":1,)"
              R"("portrait_spread":1,"stroke_color":[16,32,48],"stroke_width_mm":null})");
}

// The width never causes a rejection. Text that is not a number, including "1,5,0" with its second
// comma, gives 0.0. Whatever does parse is kept without a range check, so "-1" stays -1.0, and
// infinity is written as null.
TEST(AlbumTemplateJobBody, StrokeWidthFallsBackToZeroWithoutAMessage) {
    struct Case {
        const char* border;
        const char* width;
    };
    const Case cases[] = {{"abc", "0.0"},  {"", "0.0"},     {"1,5,0", "0.0"}, {"-1", "-1.0"},
                          {"1e-1", "0.1"}, {"inf", "null"}, {" 2 ", "2.0"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.border);
        AlbumTemplateValues v = with_type(2);
        v.border = c.border;
        auto body = album_template_job_body(v);
        ASSERT_TRUE(body.ok());
        EXPECT_EQ((*body)["stroke_width_mm"].dump(), c.width);
    }
}

// Valid types run from 0 to 4, so 5 and -1 sit just outside both ends. The row with type 5 and
// "zzz" is wrong in both ways and fixes the order: the colour message wins. The short form #0f0
// and an empty colour are rejected too.
TEST(AlbumTemplateJobBody, ChecksTheColourBeforeTheType) {
    struct Case {
        std::int32_t type;
        const char* color;
        const char* error;
    };
    const Case cases[] = {{5, "#000000", "Неизвестный тип альбома"},
                          {-1, "#000000", "Неизвестный тип альбома"},
                          {0, "#0f0", "Цвет обводки должен быть в виде #RRGGBB"},
                          {5, "zzz", "Цвет обводки должен быть в виде #RRGGBB"},
                          {0, "", "Цвет обводки должен быть в виде #RRGGBB"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.color);
        AlbumTemplateValues v;
        v.type = c.type;
        v.color = c.color;
        auto body = album_template_job_body(v);
        ASSERT_FALSE(body.ok());
        EXPECT_EQ(body.error(), c.error);
    }
}

// Blanks around the border and the colour, and the missing #, are saved exactly as typed; tidying
// them up is left to the job body.
TEST(AlbumTemplateSettings, SavesAllSeventeenKeysAndReadsThemBack) {
    AlbumTemplateValues v;
    v.type = 3;
    v.border = " 1,5";
    v.children = 44;
    v.color = "00ff00 ";
    v.common = 6;
    v.common_n = 8;
    v.cover = 1;
    v.cover_n = 1;
    v.left_only = true;
    v.loc = 0;
    v.pages = 20;
    v.pages_n = 12;
    v.papka_cover = true;
    v.papka_spread = true;
    v.teacher = 1;
    v.teacher_n = 1;
    v.vin = 1;
    // The text is compared before the round trip because it pins the key names. Reading back alone
    // would still pass if writer and reader both used the same wrong name.
    const std::string text = kev::json::dump_compact(album_template_settings_json(v));
    EXPECT_EQ(
        text,
        R"({"border":" 1,5","children":44,"color":"00ff00 ","common":6,"common_n":8,)"
        R"("cover":1,"cover_n":1,"left_only":true,"loc":0,"pages":20,"pages_n":12,)"
        R"("papka_cover":true,"papka_spread":true,"teacher":1,"teacher_n":1,"type":3,"vin":1})");
    EXPECT_EQ(album_template_settings_from_json(nlohmann::json::parse(text)), v);
}

TEST(AlbumTemplateSettings, AWrongOrMissingFieldTakesItsDefault) {
    // Each bad field falls back on its own: a float for pages, a string for common, a number for
    // left_only and for color. The value for children is an integer but too large for 32 bits:
    // 4294967298 is 2^32 + 2, so the low 32 bits leave 2.
    const auto saved = nlohmann::json::parse(
        R"({"Type":2,"pages":12.0,"pages_n":12,"common":"7","left_only":1,"papka_cover":true,)"
        R"("color":255,"border":" 3 ","children":4294967298,"extra":[1]})");
    AlbumTemplateValues expected;
    expected.pages_n = 12;
    expected.papka_cover = true;
    expected.border = " 3 ";
    expected.children = 2;
    EXPECT_EQ(album_template_settings_from_json(saved), expected);
    // A root that is not an object gives all the defaults, without an exception.
    EXPECT_EQ(album_template_settings_from_json(nlohmann::json::array({1, 2})),
              AlbumTemplateValues{});
    EXPECT_EQ(album_template_settings_from_json(nlohmann::json(7)), AlbumTemplateValues{});
}

// Type 2 is 470 high whatever the other two values are. Types 1 and 3 look only at teacher_n: 628
// when it is 1, otherwise 590. Every other type in the table, the unknown 7 and -1 included, looks
// only at loc: 630 when it is 1, otherwise 592. The conditional row is thus worth 38 in both
// groups.
TEST(AlbumTemplateRules, HeightFollowsTheTypeAndItsConditionalRow) {
    struct Case {
        std::int32_t type, loc, teacher_n;
        int height;
    };
    const Case cases[] = {{2, 1, 1, 470}, {2, 0, 0, 470}, {1, 1, 1, 628}, {3, 0, 1, 628},
                          {1, 1, 0, 590}, {3, 1, 2, 590}, {0, 1, 1, 630}, {4, 1, 0, 630},
                          {0, 0, 1, 592}, {4, 2, 0, 592}, {7, 1, 0, 630}, {-1, 0, 1, 592}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.type << "/" << c.loc << "/" << c.teacher_n);
        EXPECT_EQ(album_template_height(c.type, c.loc, c.teacher_n), c.height);
    }
    // The limit follows the page count but never drops below 2, so a page count of 1 or even -5
    // still leaves a usable range.
    EXPECT_EQ(common_photo_max(12), 12);
    EXPECT_EQ(common_photo_max(1), 2);
    EXPECT_EQ(common_photo_max(-5), 2);
}

}  // namespace
