/*
 * Converts the vignette options between the dialog's record, its saved JSON and the job body. One
 * field table drives both saving and loading, so the two directions cannot drift apart. Loading
 * checks JSON kinds but not ranges, so the job body has to cope with any integer: it rejects an
 * unknown type and maps other odd choices to a default.
 */
#include "desktop/templates/vin_template_values.h"

#include "desktop/templates/dialog_options.h"

namespace kev::desktop::templates {

namespace {

// A member missing from this table is neither saved nor restored. Renaming a key makes options
// saved under the old one fall back to their defaults.
constexpr SavedField<VinTemplateValues> VIN_TEMPLATE_FIELDS[] = {
    {"type", &VinTemplateValues::type},     {"format", &VinTemplateValues::format},
    {"klass", &VinTemplateValues::klass},   {"view", &VinTemplateValues::view},
    {"rows", &VinTemplateValues::rows},     {"cols", &VinTemplateValues::cols},
    {"aspect", &VinTemplateValues::aspect}, {"caption", &VinTemplateValues::caption},
    {"side", &VinTemplateValues::side},     {"tb", &VinTemplateValues::tb},
    {"color", &VinTemplateValues::color},   {"border", &VinTemplateValues::border},
};

}  // namespace

nlohmann::json vin_template_settings_json(const VinTemplateValues& v) {
    return saved_fields_json<VinTemplateValues>(v, VIN_TEMPLATE_FIELDS);
}

VinTemplateValues vin_template_settings_from_json(const nlohmann::json& saved) {
    return saved_fields_from_json<VinTemplateValues>(saved, VIN_TEMPLATE_FIELDS);
}

double vin_aspect_ratio(std::int32_t aspect) {
    switch (aspect) {
        case 0:
            return 2.0 / 3.0;
        case 2:
            return 5.0 / 6.0;
        case 3:
            return 1.0;
        // Covers index 1 as well as anything outside the list, so a saved 7 also gives 0.75.
        default:
            return 0.75;
    }
}

Result<nlohmann::json, std::string> vin_template_job_body(const VinTemplateValues& v) {
    const auto rgb = read_stroke_color(v.color);
    if (!rgb) {
        return fail(std::string(STROKE_COLOR_ERROR));
    }
    // A saved type of 2, for example, reaches this point unchanged and is refused instead of being
    // sent as "standard".
    if (v.type != 0 && v.type != 1) {
        return fail(std::string(VIN_TEMPLATE_KIND_ERROR));
    }
    const bool teacher = v.type == 1;
    // The width "1,5" is sent as 1.5 and unreadable text as 0.0, but "inf" does read as a number
    // and so ends up as null. A view other than 1 counts as "razvorot".
    nlohmann::json body{
        {"aspect_ratio", vin_aspect_ratio(v.aspect)},
        {"caption_height_mm", v.caption},
        {"cols", v.cols},
        {"job", "make_vin_template"},
        {"rows", v.rows},
        {"side_margin_mm", v.side},
        {"stroke_color", {(*rgb)[0], (*rgb)[1], (*rgb)[2]}},
        {"stroke_width_mm", stroke_width_value(read_lenient_number(v.border).value_or(0.0))},
        {"tb_margin_mm", v.tb},
        {"template_type", teacher ? "teacher" : "standard"},
        {"view", v.view == 1 ? "right" : "razvorot"},
    };
    // The two kinds carry different keys: klass goes out as the integer 1 or 0, format as a
    // boolean that is true for index 0.
    if (teacher) {
        body["class_teacher_on_page"] = v.klass ? 1 : 0;
    } else {
        body["format"] = v.format == 0;
    }
    return body;
}

}  // namespace kev::desktop::templates
