// The four options of the build options dialog as one typed record, their saved form
// (QuorVinOpts), the two modes of the dialog, and the build job's options they turn into.
// No Qt here.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace kev::desktop::templates {

inline constexpr const char* BUILD_OPTIONS_SETTINGS_KEY = "QuorVinOpts";

// Field names are the dialog's property names and the saved keys; the defaults are the
// window's initial values.
struct BuildOptionsValues {
    bool ai_face = true;
    std::string mask = "img_1_*";
    std::string mult = "2.2";
    bool portrait_books = false;

    bool operator==(const BuildOptionsValues&) const = default;
};

// What differs between the build of vignettes and that of teachers' spreads.
struct BuildMode {
    // The registry word whose step name is the action button, the confirm dialog and the
    // operation's title.
    const char* op;
    const char* title;  // the window title
    const char* hint;   // the hint line ("" for none)
    const char* confirm_text;
    bool for_teachers;
    const char* command_id;  // the command row that opens the dialog in this mode

    std::string action_label() const;
};
const BuildMode& build_mode(bool for_teachers);

// All four keys: the two booleans and the two texts as typed.
nlohmann::json build_options_settings_json(const BuildOptionsValues& values);

// Field by field: a missing key or one of the wrong JSON kind takes its default; a value that
// is not an object yields every default.
BuildOptionsValues build_options_settings_from_json(const nlohmann::json& saved);

inline constexpr double FACE_HEIGHT_MULT_MIN = 2.0;
inline constexpr double FACE_HEIGHT_MULT_MAX = 2.8;
inline constexpr double FACE_HEIGHT_MULT_FALLBACK = 2.2;

// The crop multiplier typed: read leniently, 2.2 when it does not read, then held within
// 2.0 to 2.8; not-a-number passes through.
double face_height_mult(const std::string& typed);

// The "options" object of the build job: the two flags as 0 or 1, the multiplier (null when
// not a number) and the skip mask (always empty for teachers' spreads).
nlohmann::json vin_job_options(const BuildOptionsValues& values, bool for_teachers);

}  // namespace kev::desktop::templates
