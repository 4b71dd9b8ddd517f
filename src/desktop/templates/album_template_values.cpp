#include "desktop/templates/album_template_values.h"

#include <algorithm>

#include "desktop/templates/dialog_options.h"

namespace kev::desktop::templates {

namespace {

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

}  // namespace

nlohmann::json album_template_settings_json(const AlbumTemplateValues& v) {
    return nlohmann::json{{"type", v.type},
                          {"border", v.border},
                          {"children", v.children},
                          {"color", v.color},
                          {"common", v.common},
                          {"common_n", v.common_n},
                          {"cover", v.cover},
                          {"cover_n", v.cover_n},
                          {"left_only", v.left_only},
                          {"loc", v.loc},
                          {"pages", v.pages},
                          {"pages_n", v.pages_n},
                          {"papka_cover", v.papka_cover},
                          {"papka_spread", v.papka_spread},
                          {"teacher", v.teacher},
                          {"teacher_n", v.teacher_n},
                          {"vin", v.vin}};
}

AlbumTemplateValues album_template_settings_from_json(const nlohmann::json& saved) {
    const AlbumTemplateValues d;
    AlbumTemplateValues v;
    v.type = json_int_field_or(saved, "type", d.type);
    v.pages = json_int_field_or(saved, "pages", d.pages);
    v.loc = json_int_field_or(saved, "loc", d.loc);
    v.cover = json_int_field_or(saved, "cover", d.cover);
    v.common = json_int_field_or(saved, "common", d.common);
    v.vin = json_int_field_or(saved, "vin", d.vin);
    v.teacher = json_int_field_or(saved, "teacher", d.teacher);
    v.pages_n = json_int_field_or(saved, "pages_n", d.pages_n);
    v.children = json_int_field_or(saved, "children", d.children);
    v.cover_n = json_int_field_or(saved, "cover_n", d.cover_n);
    v.common_n = json_int_field_or(saved, "common_n", d.common_n);
    v.teacher_n = json_int_field_or(saved, "teacher_n", d.teacher_n);
    v.left_only = json_bool_field_or(saved, "left_only", false);
    v.papka_cover = json_bool_field_or(saved, "papka_cover", false);
    v.papka_spread = json_bool_field_or(saved, "papka_spread", false);
    v.color = json_text_field_or(saved, "color", d.color);
    v.border = json_text_field_or(saved, "border", d.border);
    return v;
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
    nlohmann::json body{
        {"job", "make_album_template"},
        {"album_type", name},
        {"stroke_color", {(*rgb)[0], (*rgb)[1], (*rgb)[2]}},
        {"stroke_width_mm", stroke_width_value(read_lenient_number(v.border).value_or(0.0))}};
    if (shows_standard_section(v.type)) {
        body["portrait_cover"] = flag(v.loc == 0);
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
        body["teacher_only_left"] = flag(v.left_only);
    } else {
        body["portrait_cover"] = flag(v.papka_cover);
        body["portrait_spread"] = flag(v.papka_spread);
    }
    return body;
}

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
