// The seventeen options of the album template dialog as one typed record: their initial
// values, their saved form (QuorTmplDialog), the window's rules that follow from them, and
// the job body they turn into. No Qt here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "util/result.h"

namespace kev::desktop::templates {

inline constexpr const char* ALBUM_TEMPLATE_SETTINGS_KEY = "QuorTmplDialog";
inline constexpr const char* ALBUM_TYPE_ERROR = "Неизвестный тип альбома";

// Field names are the dialog's property names and the saved keys; the defaults are the
// window's initial values.
struct AlbumTemplateValues {
    std::int32_t type = 0;
    std::string border = "0";
    std::int32_t children = 30;
    std::string color = "#000000";
    std::int32_t common = 5;
    std::int32_t common_n = 10;
    std::int32_t cover = 0;
    std::int32_t cover_n = 0;
    bool left_only = false;
    std::int32_t loc = 1;
    std::int32_t pages = 30;
    std::int32_t pages_n = 30;
    bool papka_cover = false;
    bool papka_spread = false;
    std::int32_t teacher = 0;
    std::int32_t teacher_n = 0;
    std::int32_t vin = 0;

    bool operator==(const AlbumTemplateValues&) const = default;
};

// All 17 keys: integers, booleans, and the two texts as typed.
nlohmann::json album_template_settings_json(const AlbumTemplateValues& values);

// Field by field: a missing key or one of the wrong JSON kind takes its default; a value that
// is not an object yields every default.
AlbumTemplateValues album_template_settings_from_json(const nlohmann::json& saved);

// The job body for the options, or the dialog's error text: the colour is checked before the
// album type.
Result<nlohmann::json, std::string> album_template_job_body(const AlbumTemplateValues& values);

// --- the window's rules
// The dialog's height: 470 for the folder; 628 or 590 for the normal types by teacher_n;
// otherwise 630 or 592 by loc.
int album_template_height(std::int32_t type, std::int32_t loc, std::int32_t teacher_n);
bool shows_folder_section(std::int32_t type);
bool shows_standard_section(std::int32_t type);
bool shows_normal_section(std::int32_t type);
// The upper bound of a common-photo spin box: the number of spreads, at least 2.
int common_photo_max(std::int32_t pages);

}  // namespace kev::desktop::templates
