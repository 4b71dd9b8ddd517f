/*
 * Builds the fixed JSON body of the job, where only template_type depends on the argument; the
 * comparison is case-sensitive, so "Teacher" or an empty string gives "standard".
 */
#include "ops/layouts/vin_template_job.h"

namespace kev::ops::layouts {

nlohmann::json vin_template_job(const std::string& arg) {
    return nlohmann::json{
        {"job", "make_vin_template"},
        {"template_type", arg == "teacher" ? "teacher" : "standard"},
        {"format", true},
        {"view", "razvorot"},
        {"rows", 4},
        {"cols", 8},
        {"aspect_ratio", 0.75},
        {"caption_height_mm", 12},
        {"side_margin_mm", 8},
        {"tb_margin_mm", 8},
        {"stroke_color", nlohmann::json::array({0, 0, 0})},
        {"stroke_width_mm", 0.0},
    };
}

}  // namespace kev::ops::layouts
