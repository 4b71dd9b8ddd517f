// The build options: their saved form read back field by field, the two modes' texts, and the
// job options object they turn into.
#include <string>

#include <gtest/gtest.h>

#include "desktop/templates/build_options_values.h"
#include "util/json.h"

using namespace kev::desktop::templates;

// The keys come out in alphabetical order because nlohmann::json sorts object members by default,
// so the text can be compared whole. The multiplier stays as the typed "2,5" and the mask keeps
// its outer spaces.
TEST(BuildOptionsSettings, SavedFormHoldsFourKeysSortedAndReadsBack) {
    BuildOptionsValues v{false, " img_2_* ", "2,5", true};
    const std::string text = kev::json::dump_compact(build_options_settings_json(v));
    EXPECT_EQ(text, R"({"ai_face":false,"mask":" img_2_* ","mult":"2,5","portrait_books":true})");
    EXPECT_EQ(build_options_settings_from_json(nlohmann::json::parse(text)), v);
}

// A field of the wrong kind falls back on its own: {"mult":"3","Mask":"x"} keeps the 3, while the
// capitalised key is ignored. A root that is not an object gives the defaults throughout.
TEST(BuildOptionsSettings, WrongKindsTakeTheDefaultFieldByField) {
    BuildOptionsValues mult_only;
    mult_only.mult = "3";
    BuildOptionsValues unticked;
    unticked.ai_face = false;
    const struct {
        const char* saved;
        BuildOptionsValues expected;
    } cases[] = {
        {"[true]", {}},
        {"\"text\"", {}},
        {R"({"ai_face":"yes","portrait_books":1})", {}},
        {R"({"mult":2.5,"mask":null})", {}},
        {R"({"mult":"3","Mask":"x"})", mult_only},
        {R"({"ai_face":false})", unticked},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.saved);
        EXPECT_EQ(build_options_settings_from_json(nlohmann::json::parse(c.saved)), c.expected);
    }
}

// A readable number is held between 2.0 and 2.8, so 1.5 becomes 2.0 and 3 becomes 2.8. Text that
// is not one whole number, such as "2,5,1", falls back to 2.2. NaN is not caught by the range and
// is dumped as null.
TEST(BuildOptionsJob, MultiplierIsReadLenientlyAndHeldInRange) {
    const struct {
        const char* typed;
        const char* sent;
    } cases[] = {
        {"2.2", "2.2"},  {"2,5", "2.5"},  {" 2,6 ", "2.6"}, {"1.5", "2.0"},
        {"3", "2.8"},    {"", "2.2"},     {"abc", "2.2"},   {"2,5,1", "2.2"},
        {"nan", "null"}, {"-inf", "2.0"}, {"inf", "2.8"},   {"2", "2.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        BuildOptionsValues v;
        v.mult = c.typed;
        // Comparing dumped text tells 2.0 from an integer 2, and it lets NaN be checked, which is
        // unequal even to itself.
        EXPECT_EQ(kev::json::dump_compact(vin_job_options(v, false)["face_height_mult"]), c.sent);
    }
}

TEST(BuildOptionsJob, FlagsAreIntegersAndTheMaskGoesOnlyWithVignettes) {
    BuildOptionsValues v{true, " img_1_[12] ", "2.2", true};
    EXPECT_EQ(
        kev::json::dump_compact(vin_job_options(v, false)),
        R"({"ai_face":1,"face_height_mult":2.2,"portrait_books":1,"vin_mask":" img_1_[12] "})");
    // Only the second argument differs from the call above, and it alone empties the mask.
    EXPECT_EQ(kev::json::dump_compact(vin_job_options(v, true)),
              R"({"ai_face":1,"face_height_mult":2.2,"portrait_books":1,"vin_mask":""})");
    EXPECT_EQ(kev::json::dump_compact(vin_job_options({false, "", "2.2", false}, false)),
              R"({"ai_face":0,"face_height_mult":2.2,"portrait_books":0,"vin_mask":""})");
}

TEST(BuildOptionsModes, EachCommandHasItsTexts) {
    const BuildMode& vins = build_mode(false);
    EXPECT_EQ(vins.action_label(), "Собрать виньетки");
    // The title, hint and confirmation are C strings, so EXPECT_EQ would compare their addresses
    // instead of their text.
    EXPECT_STREQ(vins.title, "Настройки сборки винеток");
    EXPECT_STREQ(vins.hint, "");
    EXPECT_STREQ(vins.confirm_text,
                 "Свежая сборка виньеток (vin.sla и файлы в album\\albumlayouts) перезапишет "
                 "готовую.");
    EXPECT_FALSE(vins.for_teachers);
    const BuildMode& spreads = build_mode(true);
    EXPECT_EQ(spreads.action_label(), "Собрать учительские развороты");
    EXPECT_STREQ(spreads.title, "Настройки сборки разворотов");
    EXPECT_STREQ(spreads.hint, "Для учительского разворота маска пропуска не нужна.");
    EXPECT_STREQ(spreads.confirm_text,
                 "Свежая сборка учительских разворотов (vin_uch.sla и файлы в "
                 "album\\albumlayouts) перезапишет готовую.");
    EXPECT_TRUE(spreads.for_teachers);
}
