/*
 * Reads what the template dialogs save and what users type into them. The JSON readers answer a
 * missing or wrongly typed field with the caller's fallback, while the text readers return an
 * empty optional so that the caller decides what a bad entry means. Numbers are parsed the same
 * way whatever the user's locale.
 */
#include "desktop/templates/dialog_options.h"

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <locale.h>

#include "api/state_files.h"
#include "util/json.h"
#include "util/text.h"

namespace kev::desktop::templates {

namespace {

// The pointer refers into the given value, so it is good only while that value lives unchanged.
// Null covers both a missing key and a value that is not an object.
const nlohmann::json* field(const nlohmann::json& value, std::string_view key) {
    if (!value.is_object()) {
        return nullptr;
    }
    auto it = value.find(std::string(key));
    return it == value.end() ? nullptr : &*it;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_hex(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// [+-]? (digits [. digits?] | . digits) ([eE] [+-]? digits)?
bool is_decimal(std::string_view s) {
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        ++i;
    }
    std::size_t int_digits = 0;
    while (i < s.size() && is_digit(s[i])) {
        ++i;
        ++int_digits;
    }
    std::size_t frac_digits = 0;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && is_digit(s[i])) {
            ++i;
            ++frac_digits;
        }
    }
    // At least one digit is needed on either side of the point: "5." and ".5" pass, "." and "+" do
    // not.
    if (int_digits + frac_digits == 0) {
        return false;
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
            ++i;
        }
        std::size_t exp_digits = 0;
        while (i < s.size() && is_digit(s[i])) {
            ++i;
            ++exp_digits;
        }
        if (exp_digits == 0) {
            return false;
        }
    }
    // Anything left over refuses the whole text, so "2.2x" is not read as 2.2, nor "0x10" as the
    // hexadecimal number strtod would accept.
    return i == s.size();
}

// strtod under the C locale: the desktop runs under the user's locale, whose decimal
// separator may be ",".
double c_locale_strtod(const std::string& s) {
    // Created once, on first use, and kept for the life of the process.
    static locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return strtod_l(s.c_str(), nullptr, c_locale);
}

}  // namespace

std::string json_text_field_or(const nlohmann::json& value, std::string_view key,
                               std::string_view fallback) {
    const nlohmann::json* f = field(value, key);
    if (f != nullptr && f->is_string()) {
        return f->get<std::string>();
    }
    return std::string(fallback);
}

std::int32_t json_int_field_or(const nlohmann::json& value, std::string_view key,
                               std::int32_t fallback) {
    const nlohmann::json* f = field(value, key);
    if (f == nullptr) {
        return fallback;
    }
    std::int64_t v = 0;
    // The unsigned test comes first because is_number_integer is also true for unsigned values,
    // and a large one must be caught before it is converted to signed. A number with a fraction
    // part, even 3.0, takes the fallback.
    if (f->is_number_unsigned()) {
        const auto u = f->get<std::uint64_t>();
        if (u > std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
            return fallback;
        }
        v = std::int64_t(u);
    } else if (f->is_number_integer()) {
        v = f->get<std::int64_t>();
    } else {
        return fallback;
    }
    // Only the low 32 bits are kept, with no range check: 4294967301 gives 5 and 2147483648 gives
    // -2147483648.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(v)));
}

bool json_bool_field_or(const nlohmann::json& value, std::string_view key, bool fallback) {
    const nlohmann::json* f = field(value, key);
    return f != nullptr && f->is_boolean() ? f->get<bool>() : fallback;
}

std::optional<nlohmann::json> saved_dialog_options(const std::filesystem::path& base_folder,
                                                   const std::string& key) {
    auto text = api::settings_get(base_folder, key);
    if (!text) {
        return std::nullopt;
    }
    // Text that does not parse is treated like a missing setting, so callers have one empty case
    // to handle.
    auto parsed = kev::json::parse(*text);
    if (!parsed) {
        return std::nullopt;
    }
    return std::move(*parsed);
}

// Every comma becomes a point, so " 2,5 " reads as 2.5, while "1,234.5" turns into "1.234.5" and
// is refused. The sign is split off only to match the words for infinity and not-a-number; the
// decimal check and the conversion see the signed text. A decimal too large for a double, such as
// "1e999", comes back as infinity, so callers must expect non-finite results.
std::optional<double> read_lenient_number(std::string_view text) {
    std::string s = kev::text::trim(text);
    for (char& c : s) {
        if (c == ',') {
            c = '.';
        }
    }
    std::string_view body(s);
    bool negative = false;
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    const std::string word = kev::text::ascii_lower(body);
    if (word == "inf" || word == "infinity") {
        return negative ? -std::numeric_limits<double>::infinity()
                        : std::numeric_limits<double>::infinity();
    }
    if (word == "nan") {
        return std::numeric_limits<double>::quiet_NaN();
    }
    if (!is_decimal(s)) {
        return std::nullopt;
    }
    return c_locale_strtod(s);
}

// Any number of leading # signs is dropped, then exactly six hex digits must remain: "#FF8000"
// gives 255, 128, 0, and the short form "#F80" is refused.
std::optional<std::array<int, 3>> read_stroke_color(std::string_view text) {
    const std::string trimmed = kev::text::trim(text);
    std::string_view s(trimmed);
    while (!s.empty() && s.front() == '#') {
        s.remove_prefix(1);
    }
    if (s.size() != 6) {
        return std::nullopt;
    }
    for (char c : s) {
        if (!is_hex(c)) {
            return std::nullopt;
        }
    }
    std::array<int, 3> rgb{};
    for (std::size_t i = 0; i < 3; ++i) {
        // The digits were checked above, so the conversion cannot fail, and two of them keep each
        // part within 0 to 255.
        rgb[i] = int(std::strtol(std::string(s.substr(i * 2, 2)).c_str(), nullptr, 16));
    }
    return rgb;
}

// JSON has no infinity or not-a-number, so those widths become null.
nlohmann::json stroke_width_value(double width) {
    if (!std::isfinite(width)) {
        return nullptr;
    }
    return nlohmann::json(width);
}

}  // namespace kev::desktop::templates
