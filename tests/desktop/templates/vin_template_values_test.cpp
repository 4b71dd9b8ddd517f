// The vignette template options: their saved form read back field by field, and the job body
// they turn into (or the dialog's error text).
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "desktop/templates/vin_template_values.h"
#include "util/json.h"

using namespace kev::desktop::templates;

namespace {

// Turns either outcome into one string, so a test can compare a whole body or an error in a single
// check. A body that appears where an error was expected is then printed in full.
std::string body_of(const VinTemplateValues& v) {
    auto body = vin_template_job_body(v);
    return body ? kev::json::dump_compact(*body) : "ERROR " + body.error();
}

}  // namespace

// Several values here are outside what the dialog offers: 50 rows, -3 columns, aspect 7, and a
// short colour with blanks. Saving neither limits nor trims them, so the settings read back equal;
// limits belong to the spin boxes, and the colour is checked when the job body is built.
TEST(VinTemplateSettings, SavedFormHoldsTwelveKeysSortedAndReadsBack) {
    VinTemplateValues v;
    v.type = 1;
    v.format = 1;
    v.klass = true;
    v.view = 1;
    v.rows = 50;
    v.cols = -3;
    v.aspect = 7;
    v.caption = 24;
    v.side = 5;
    v.tb = 30;
    v.color = " #fa0 ";
    v.border = "0,5";
    // The keys come out in alphabetical order because nlohmann::json keeps its objects sorted, so
    // the text can be compared exactly.
    const std::string text = kev::json::dump_compact(vin_template_settings_json(v));
    EXPECT_EQ(text,
              R"({"aspect":7,"border":"0,5","caption":24,"color":" #fa0 ","cols":-3,"format":1,)"
              R"("klass":true,"rows":50,"side":5,"tb":30,"type":1,"view":1})");
    EXPECT_EQ(vin_template_settings_from_json(nlohmann::json::parse(text)), v);
}

TEST(VinTemplateSettings, WrongKindsTakeTheDefaultFieldByField) {
    VinTemplateValues rows6;
    rows6.rows = 6;
    // 4294967298 is 2^32 + 2, and its low 32 bits are 2. An integer too big for the field is cut
    // down to those bits, not replaced by the default.
    VinTemplateValues low_bits;
    low_bits.rows = 2;
    // One bad value costs its own field and leaves the others alone. Whole numbers written as 2.0
    // or 1e1 parse as floating point and are refused, and so is 99999999999999999999, which no
    // 64-bit integer can hold. Keys are matched with their case, so Rows is ignored, and a root
    // that is not an object gives all defaults.
    const struct {
        const char* saved;
        VinTemplateValues expected;
    } cases[] = {
        {"[1,2]", {}},
        {"42", {}},
        {R"({"rows":6,"aspect":2.0})", rows6},
        {R"({"klass":1,"color":5,"border":null})", {}},
        {R"({"Rows":9,"rows":6,"extra":true})", rows6},
        {R"({"rows":4294967298})", low_bits},
        {R"({"rows":1e1,"cols":"8","type":true,"view":[1],"tb":{"a":1}})", {}},
        {R"({"rows":99999999999999999999})", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.saved);
        EXPECT_EQ(vin_template_settings_from_json(nlohmann::json::parse(c.saved)), c.expected);
    }
}

// Shows how the indexes are translated: format 0 becomes true, aspect 1 becomes 3 / 4 = 0.75, and
// view 0 becomes razvorot. The margins stay integers, while the width, read from the text "0", is
// a floating-point 0.0.
TEST(VinTemplateJob, DefaultsGiveTheStandardBody) {
    EXPECT_EQ(body_of({}),
              R"({"aspect_ratio":0.75,"caption_height_mm":12,"cols":8,"format":true,)"
              R"("job":"make_vin_template","rows":4,"side_margin_mm":8,"stroke_color":[0,0,0],)"
              R"("stroke_width_mm":0.0,"tb_margin_mm":8,"template_type":"standard",)"
              R"("view":"razvorot"})");
}

// The flag is sent as the number 1, not as true. The view is still sent although the window hides
// its row for this combination, so a view chosen earlier goes into the job. FFAA00 splits into FF
// = 255, AA = 170 and 00 = 0.
TEST(VinTemplateJob, TeachersSpreadSendsTheClassTeacherFlagAndNoFormat) {
    VinTemplateValues v;
    v.type = 1;
    v.klass = true;
    v.format = 0;
    v.view = 1;
    v.rows = 2;
    v.cols = 3;
    v.aspect = 3;
    v.caption = 7;
    v.side = 6;
    v.tb = 9;
    v.color = "#FFAA00";
    v.border = "1.5";
    EXPECT_EQ(body_of(v),
              R"({"aspect_ratio":1.0,"caption_height_mm":7,"class_teacher_on_page":1,"cols":3,)"
              R"("job":"make_vin_template","rows":2,"side_margin_mm":6,)"
              R"("stroke_color":[255,170,0],"stroke_width_mm":1.5,"tb_margin_mm":9,)"
              R"("template_type":"teacher","view":"right"})");
}

TEST(VinTemplateJob, EachFieldFollowsItsRule) {
    // Each case changes one field of the defaults and looks at one key. Unknown indexes fall back
    // instead of failing: aspect 7 and -1 give 0.75, view 2 gives razvorot, and any format tested
    // other than 0 gives false. Width text that is not a number gives 0.0, but a negative width
    // passes through. Infinity has no form in JSON, so nlohmann::json writes it as null.
    const struct {
        const char* what;
        // A plain function pointer is enough because the lambdas capture nothing.
        void (*change)(VinTemplateValues&);
        const char* key;
        const char* expected;  // the key's value in the body; "absent" for none
    } cases[] = {
        {"folder format", [](VinTemplateValues& v) { v.format = 1; }, "format", "false"},
        {"format 5", [](VinTemplateValues& v) { v.format = 5; }, "format", "false"},
        {"standard has no class key", [](VinTemplateValues& v) { v.klass = true; },
         "class_teacher_on_page", "absent"},
        {"teacher unticked", [](VinTemplateValues& v) { v.type = 1; }, "class_teacher_on_page",
         "0"},
        {"teacher has no format", [](VinTemplateValues& v) { v.type = 1; }, "format", "absent"},
        {"aspect 0", [](VinTemplateValues& v) { v.aspect = 0; }, "aspect_ratio",
         "0.6666666666666666"},
        {"aspect 2", [](VinTemplateValues& v) { v.aspect = 2; }, "aspect_ratio",
         "0.8333333333333334"},
        {"aspect 7", [](VinTemplateValues& v) { v.aspect = 7; }, "aspect_ratio", "0.75"},
        {"aspect -1", [](VinTemplateValues& v) { v.aspect = -1; }, "aspect_ratio", "0.75"},
        {"view 2", [](VinTemplateValues& v) { v.view = 2; }, "view", "\"razvorot\""},
        {"colour ffaa00", [](VinTemplateValues& v) { v.color = "ffaa00"; }, "stroke_color",
         "[255,170,0]"},
        {"colour ##ffaa00", [](VinTemplateValues& v) { v.color = "##ffaa00"; }, "stroke_color",
         "[255,170,0]"},
        {"colour with blanks", [](VinTemplateValues& v) { v.color = "  #ffaa00 "; }, "stroke_color",
         "[255,170,0]"},
        {"width 0,5", [](VinTemplateValues& v) { v.border = "0,5"; }, "stroke_width_mm", "0.5"},
        {"width letters", [](VinTemplateValues& v) { v.border = "abc"; }, "stroke_width_mm", "0.0"},
        {"width empty", [](VinTemplateValues& v) { v.border = ""; }, "stroke_width_mm", "0.0"},
        {"width inf", [](VinTemplateValues& v) { v.border = "inf"; }, "stroke_width_mm", "null"},
        {"width negative", [](VinTemplateValues& v) { v.border = "-2"; }, "stroke_width_mm",
         "-2.0"},
        {"rows beyond the spin box", [](VinTemplateValues& v) { v.rows = 99; }, "rows", "99"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        VinTemplateValues v;
        c.change(v);
        auto body = vin_template_job_body(v);
        ASSERT_TRUE(body.ok()) << body.error();
        if (std::string(c.expected) == "absent") {
            EXPECT_FALSE(body->contains(c.key));
        } else {
            // This has to stop the test before the lookup below: operator[] on a non-const object
            // would insert a missing key with a null value.
            ASSERT_TRUE(body->contains(c.key));
            EXPECT_EQ(kev::json::dump_compact((*body)[c.key]), c.expected);
        }
    }
}

TEST(VinTemplateJob, RejectsTheColourBeforeTheKind) {
    // The first three colours fail for different reasons: three digits, a letter that is not
    // hexadecimal, and seven digits. The last case has both a bad colour and an unknown kind, and
    // the colour error must win, which fixes the order of the checks.
    const struct {
        std::int32_t type;
        const char* color;
        const char* error;
    } cases[] = {
        {0, "#fa0", "Цвет обводки должен быть в виде #RRGGBB"},
        {0, "#ffaa0g", "Цвет обводки должен быть в виде #RRGGBB"},
        {0, "#ffaa001", "Цвет обводки должен быть в виде #RRGGBB"},
        {2, "#ffaa00", "Неизвестный тип шаблона виньеток"},
        {-1, "#ffaa00", "Неизвестный тип шаблона виньеток"},
        {2, "#12", "Цвет обводки должен быть в виде #RRGGBB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.color);
        VinTemplateValues v;
        v.type = c.type;
        v.color = c.color;
        EXPECT_EQ(body_of(v), std::string("ERROR ") + c.error);
    }
}

TEST(VinTemplateRows, KindDecidesWhichRowsExist) {
    // The format row belongs to kind 0, and every other kind tested gets the class teacher row.
    // The view row is missing just for kind 1 with the flag set. Kinds 2 and -1 still get rows
    // here although the job body rejects them.
    const struct {
        std::int32_t type;
        bool klass;
        bool format, class_teacher, view;
    } cases[] = {
        {0, false, true, false, true}, {0, true, true, false, true}, {1, false, false, true, true},
        {1, true, false, true, false}, {2, true, false, true, true}, {-1, false, false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.type << " " << c.klass);
        EXPECT_EQ(shows_format_row(c.type), c.format);
        EXPECT_EQ(shows_class_teacher_row(c.type), c.class_teacher);
        EXPECT_EQ(shows_view_row(c.type, c.klass), c.view);
    }
}
