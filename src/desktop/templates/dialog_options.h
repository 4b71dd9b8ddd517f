// Pieces shared by the template and build-option dialogs: writing their saved options and
// reading them back field by field, and reading the numbers and colours typed into them. No Qt
// here.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include <nlohmann/json.hpp>

namespace kev::desktop::templates {

// The text under key when value is an object whose key holds a JSON string; else fallback.
std::string json_text_field_or(const nlohmann::json& value, std::string_view key,
                               std::string_view fallback);

// A JSON integer within the signed 64-bit range, narrowed to its low 32 bits; anything else
// (missing, fraction or exponent, beyond the range, another kind) gives fallback.
std::int32_t json_int_field_or(const nlohmann::json& value, std::string_view key,
                               std::int32_t fallback);

// JSON true or false; anything else gives fallback.
bool json_bool_field_or(const nlohmann::json& value, std::string_view key, bool fallback);

// One saved option of a dialog's values record: its key and the member that holds it.
template <class Values>
struct SavedField {
    std::string_view key;
    std::variant<std::int32_t Values::*, bool Values::*, std::string Values::*> member;
};

// Every field under its key: integers, booleans and texts as they are.
template <class Values>
nlohmann::json saved_fields_json(const Values& values, std::span<const SavedField<Values>> fields) {
    nlohmann::json out = nlohmann::json::object();
    for (const SavedField<Values>& field : fields) {
        std::visit([&](auto member) { out[std::string(field.key)] = values.*member; },
                   field.member);
    }
    return out;
}

// Field by field: a missing key or one of the wrong JSON kind keeps the record's default (as
// json_int_field_or, json_bool_field_or and json_text_field_or read them).
template <class Values>
Values saved_fields_from_json(const nlohmann::json& saved,
                              std::span<const SavedField<Values>> fields) {
    const Values defaults;
    Values values;
    for (const SavedField<Values>& field : fields) {
        std::visit(
            [&](auto member) {
                using Field = std::remove_cvref_t<decltype(values.*member)>;
                if constexpr (std::is_same_v<Field, std::int32_t>) {
                    values.*member = json_int_field_or(saved, field.key, defaults.*member);
                } else if constexpr (std::is_same_v<Field, bool>) {
                    values.*member = json_bool_field_or(saved, field.key, defaults.*member);
                } else {
                    values.*member = json_text_field_or(saved, field.key, defaults.*member);
                }
            },
            field.member);
    }
    return values;
}

// The saved options under a setup.dat key: absent when nothing is stored or the text is not
// JSON (the dialog then keeps its own initial values); otherwise the parsed value, which the
// caller reads field by field (a value that is not an object yields every default).
std::optional<nlohmann::json> saved_dialog_options(const std::filesystem::path& base_folder,
                                                   const std::string& key);

// A decimal typed by the user: white space trimmed, every "," read as ".", then an optional
// sign and digits with an optional fraction and exponent, or inf, infinity or nan in any
// letter case; the whole text must match. Absent when it does not read ("1,5" gives 1.5,
// "1,5,0" nothing); the caller picks its own fallback.
std::optional<double> read_lenient_number(std::string_view text);

// A stroke colour "#RRGGBB": white space trimmed, every leading "#" dropped, then exactly six
// hexadecimal digits of either case. Red, green and blue, or absent.
std::optional<std::array<int, 3>> read_stroke_color(std::string_view text);

// The stroke width as the job wants it: a floating-point number, or null when not finite.
nlohmann::json stroke_width_value(double width);

inline constexpr const char* STROKE_COLOR_ERROR = "Цвет обводки должен быть в виде #RRGGBB";

}  // namespace kev::desktop::templates
