/*
 * Turns the album template options into their saved JSON and back through one shared field table,
 * and into the body of the make_album_template job. Building the body can fail on the colour or
 * the type; after those checks one of three key sets is chosen by the same section predicates the
 * window uses. Nothing here keeps state, so each result depends on its arguments alone.
 */
#include "desktop/templates/album_template_values.h"

#include <algorithm>

#include "desktop/templates/dialog_options.h"

namespace kev::desktop::templates {

namespace {

// A null result is how the body builder learns that a type is unknown. A new type needs a name
// here and a place in one of the section predicates; with a name alone it would get the folder's
// keys in the job body.
const char* album_type_name(std::int32_t type) {
    switch (type) {
        case 0:
            return "standard";
        case 1:
            return "normal";
        case 2:
            return "papka";
        case 3:
            return "normalrnd";
        case 4:
            return "standardrnd";
        default:
            return nullptr;
    }
}

int flag(bool b) {
    return b ? 1 : 0;
}

// Both directions of the saved form walk this table. Renaming a key makes values saved under the
// old one read as defaults, and a member without a row is not saved.
constexpr SavedField<AlbumTemplateValues> ALBUM_TEMPLATE_FIELDS[] = {
    {"type", &AlbumTemplateValues::type},
    {"pages", &AlbumTemplateValues::pages},
    {"loc", &AlbumTemplateValues::loc},
    {"cover", &AlbumTemplateValues::cover},
    {"common", &AlbumTemplateValues::common},
    {"vin", &AlbumTemplateValues::vin},
    {"teacher", &AlbumTemplateValues::teacher},
    {"pages_n", &AlbumTemplateValues::pages_n},
    {"children", &AlbumTemplateValues::children},
    {"cover_n", &AlbumTemplateValues::cover_n},
    {"common_n", &AlbumTemplateValues::common_n},
    {"teacher_n", &AlbumTemplateValues::teacher_n},
    {"left_only", &AlbumTemplateValues::left_only},
    {"papka_cover", &AlbumTemplateValues::papka_cover},
    {"papka_spread", &AlbumTemplateValues::papka_spread},
    {"color", &AlbumTemplateValues::color},
    {"border", &AlbumTemplateValues::border},
};

}  // namespace

nlohmann::json album_template_settings_json(const AlbumTemplateValues& v) {
    return saved_fields_json<AlbumTemplateValues>(v, ALBUM_TEMPLATE_FIELDS);
}

AlbumTemplateValues album_template_settings_from_json(const nlohmann::json& saved) {
    return saved_fields_from_json<AlbumTemplateValues>(saved, ALBUM_TEMPLATE_FIELDS);
}

Result<nlohmann::json, std::string> album_template_job_body(const AlbumTemplateValues& v) {
    const auto rgb = read_stroke_color(v.color);
    if (!rgb) {
        return fail(std::string(STROKE_COLOR_ERROR));
    }
    const char* name = album_type_name(v.type);
    if (name == nullptr) {
        return fail(std::string(ALBUM_TYPE_ERROR));
    }
    // A border that does not read as a number is sent as width 0, while one that reads as infinity
    // or not-a-number is sent as null. "0,5" becomes 0.5.
    nlohmann::json body{
        {"job", "make_album_template"},
        {"album_type", name},
        {"stroke_color", {(*rgb)[0], (*rgb)[1], (*rgb)[2]}},
        {"stroke_width_mm", stroke_width_value(read_lenient_number(v.border).value_or(0.0))}};
    if (shows_standard_section(v.type)) {
        body["portrait_cover"] = flag(v.loc == 0);
        // The count sent is one above the value held: with loc 1, cover 0 goes out as 1, and with
        // another loc the count is 0. Widening before the addition keeps the largest 32-bit value
        // from overflowing.
        body["cover_photos"] = v.loc == 1 ? std::int64_t(v.cover) + 1 : 0;
        body["pages"] = v.pages;
        body["common_photo_page"] = v.common;
        body["vin_layout"] = v.vin;
        body["teacher_spread"] = v.teacher;
    } else if (shows_normal_section(v.type)) {
        body["children_total"] = v.children;
        body["cover_photos"] = std::int64_t(v.cover_n) + 1;
        body["pages"] = v.pages_n;
        body["common_photo_page"] = v.common_n;
        body["teacher_spread"] = v.teacher_n;
        // The type can only be 2 in the branch below, since the name check has already turned away
        // values outside 0 to 4.
        body["teacher_only_left"] = flag(v.left_only);
    } else {
        body["portrait_cover"] = flag(v.papka_cover);
        body["portrait_spread"] = flag(v.papka_spread);
    }
    return body;
}

// A type outside 0 to 4 is not refused here: it gets the standard heights, so type 7 with loc 1
// gives 630.
int album_template_height(std::int32_t type, std::int32_t loc, std::int32_t teacher_n) {
    if (shows_folder_section(type)) {
        return 470;
    }
    if (shows_normal_section(type)) {
        return teacher_n == 1 ? 628 : 590;
    }
    return loc == 1 ? 630 : 592;
}

bool shows_folder_section(std::int32_t type) {
    return type == 2;
}
bool shows_standard_section(std::int32_t type) {
    return type == 0 || type == 4;
}
bool shows_normal_section(std::int32_t type) {
    return type == 1 || type == 3;
}

int common_photo_max(std::int32_t pages) {
    return std::max<std::int32_t>(pages, 2);
}

}  // namespace kev::desktop::templates
