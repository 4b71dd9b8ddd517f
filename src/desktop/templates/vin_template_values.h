// The twelve options of the vignette template dialog as one typed record: their initial
// values, their saved form (QuorVinTmplDialog) and the job body they turn into. No Qt here.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "util/result.h"

namespace kev::desktop::templates {

inline constexpr const char* VIN_TEMPLATE_SETTINGS_KEY = "QuorVinTmplDialog";
inline constexpr const char* VIN_TEMPLATE_KIND_ERROR = "Неизвестный тип шаблона виньеток";

// Field names are the dialog's property names and the saved keys; the defaults are the
// window's initial values.
struct VinTemplateValues {
    std::int32_t type = 0;    // 0 standard vignettes, 1 teachers' spread
    std::int32_t format = 0;  // 0 "Альбом", 1 "Папка"
    bool klass = false;       // class teacher on a page of their own
    std::int32_t view = 0;    // 0 "На разворот", 1 "На правую страницу"
    std::int32_t rows = 4;
    std::int32_t cols = 8;
    std::int32_t aspect = 1;  // index into the aspect ratios 2/3, 3/4, 5/6, 1/1
    std::int32_t caption = 12;
    std::int32_t side = 8;
    std::int32_t tb = 8;
    std::string color = "#000000";
    std::string border = "0";

    bool operator==(const VinTemplateValues&) const = default;
};

// All twelve keys: integers, the boolean klass, and the two texts as typed.
nlohmann::json vin_template_settings_json(const VinTemplateValues& values);

// Field by field: a missing key or one of the wrong JSON kind takes its default; a value that
// is not an object yields every default. No range check.
VinTemplateValues vin_template_settings_from_json(const nlohmann::json& saved);

// The photo aspect ratio of an aspect index; 3/4 for an index outside the list.
double vin_aspect_ratio(std::int32_t aspect);

// The job body for the options, or the dialog's error text: the colour is checked before the
// template kind.
Result<nlohmann::json, std::string> vin_template_job_body(const VinTemplateValues& values);

// Which kind-dependent rows the dialog shows.
inline bool shows_format_row(std::int32_t type) {
    return type == 0;
}
inline bool shows_class_teacher_row(std::int32_t type) {
    return type != 0;
}
inline bool shows_view_row(std::int32_t type, bool klass) {
    return !(type == 1 && klass);
}

}  // namespace kev::desktop::templates
