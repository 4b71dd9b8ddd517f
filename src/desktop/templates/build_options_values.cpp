/*
 * Defines the two modes of the build options dialog and converts its record to saved JSON, back
 * again, and into the job's options. The saved form keeps the texts as typed; only the job's
 * options carry the multiplier as a parsed and limited number.
 */
#include "desktop/templates/build_options_values.h"

#include <algorithm>
#include <cmath>

#include "desktop/templates/dialog_options.h"
#include "ops/registry/operations.h"

namespace kev::desktop::templates {

namespace {

// The initialisers are positional and must follow the member order of BuildMode; several
// neighbours are plain strings, so a swap would still compile.
constexpr BuildMode VIGNETTES{
    "buildvins",
    "Настройки сборки винеток",
    "",
    "Свежая сборка виньеток (vin.sla и файлы в album\\albumlayouts) перезапишет готовую.",
    false,
    "build_vins"};
constexpr BuildMode TEACHER_SPREADS{
    "buildsotrvin",
    "Настройки сборки разворотов",
    "Для учительского разворота маска пропуска не нужна.",
    "Свежая сборка учительских разворотов (vin_uch.sla и файлы в album\\albumlayouts) "
    "перезапишет готовую.",
    true,
    "build_sotrvins"};

constexpr SavedField<BuildOptionsValues> BUILD_OPTIONS_FIELDS[] = {
    {"ai_face", &BuildOptionsValues::ai_face},
    {"portrait_books", &BuildOptionsValues::portrait_books},
    {"mult", &BuildOptionsValues::mult},
    {"mask", &BuildOptionsValues::mask},
};

}  // namespace

std::string BuildMode::action_label() const {
    return std::string(ops::operations().step(op));
}

// The reference is to a constant with static lifetime, so callers may keep it.
const BuildMode& build_mode(bool for_teachers) {
    return for_teachers ? TEACHER_SPREADS : VIGNETTES;
}

nlohmann::json build_options_settings_json(const BuildOptionsValues& v) {
    return saved_fields_json<BuildOptionsValues>(v, BUILD_OPTIONS_FIELDS);
}

BuildOptionsValues build_options_settings_from_json(const nlohmann::json& saved) {
    return saved_fields_from_json<BuildOptionsValues>(saved, BUILD_OPTIONS_FIELDS);
}

// For example, "3,5" reads as 3.5 and is held to 2.8, "inf" also ends at 2.8, and "abc" gives 2.2.
// Not-a-number returns early because the clamp works by comparisons, which it always fails.
double face_height_mult(const std::string& typed) {
    const double read = read_lenient_number(typed).value_or(FACE_HEIGHT_MULT_FALLBACK);
    if (std::isnan(read)) {
        return read;
    }
    return std::clamp(read, FACE_HEIGHT_MULT_MIN, FACE_HEIGHT_MULT_MAX);
}

// All four keys are present in both modes; teachers' spreads differ only in the mask's value.
// Not-a-number is turned into an explicit null because JSON has no number for it.
nlohmann::json vin_job_options(const BuildOptionsValues& v, bool for_teachers) {
    const double mult = face_height_mult(v.mult);
    return nlohmann::json{
        {"ai_face", v.ai_face ? 1 : 0},
        {"face_height_mult", std::isnan(mult) ? nlohmann::json(nullptr) : nlohmann::json(mult)},
        {"portrait_books", v.portrait_books ? 1 : 0},
        {"vin_mask", for_teachers ? std::string() : v.mask},
    };
}

}  // namespace kev::desktop::templates
