// The vignette template job's body.
#include <gtest/gtest.h>

#include "ops/layouts/vin_template_job.h"

namespace kev::ops::layouts {
namespace {

// The body is compared as dumped text, so key order and number forms such as 0.0 matter as well as
// the values.
TEST(VinTemplateJob, OnlyTheExactWordTeacherPicksTheTeachersTemplate) {
    const std::string standard =
        R"({"aspect_ratio":0.75,"caption_height_mm":12,"cols":8,"format":true,)"
        R"("job":"make_vin_template","rows":4,"side_margin_mm":8,"stroke_color":[0,0,0],)"
        R"("stroke_width_mm":0.0,"tb_margin_mm":8,"template_type":"standard","view":"razvorot"})";
    // An empty, capitalised, longer or unknown word is no error: each falls back to the standard
    // body.
    for (const std::string arg : {"", "Teacher", "teachers", "x"}) {
        EXPECT_EQ(vin_template_job(arg).dump(), standard) << arg;
    }
    auto teacher = vin_template_job("teacher");
    EXPECT_EQ(teacher["template_type"], "teacher");
    EXPECT_EQ(teacher["format"], true);
}

}  // namespace
}  // namespace kev::ops::layouts
