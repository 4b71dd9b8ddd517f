// Unicode-aware text helpers (UTF-8 in and out), over ICU.
#pragma once

#include <charconv>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <vector>

namespace kev::text {

// Full Unicode lower-casing (Cyrillic included). Invalid UTF-8 is replaced by U+FFFD.
std::string to_lower(std::string_view utf8);
// The text split into characters, each replaced by its full lower-case form, so that two
// characters match when their entries are equal.
std::vector<std::u32string> lower_characters(std::string_view utf8);
// The bytes as UTF-8, every invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);
// A path's file name as lossy UTF-8 (names on disk are bytes).
std::string name_utf8(const std::filesystem::path& path);
// The form of a noun that agrees with a count, by the Russian rule: `one` for 1, 21, 101 …,
// `few` for 2–4, 22–24 …, `many` for 0, 5–20, 25–30, 111 … ("1 макет", "3 макета", "11 макетов").
const char* count_form(std::uint64_t n, const char* one, const char* few, const char* many);

// Removes Unicode white space at both ends.
std::string trim(std::string_view utf8);

// The code point that starts at byte i of text, i moved past it; negative for an ill-formed
// sequence (i moved past it too). previous_code_point steps back from i, not below begin.
std::int32_t next_code_point(std::string_view text, std::int32_t& i);
std::int32_t previous_code_point(std::string_view text, std::int32_t begin, std::int32_t& i);

// The characters that reorder the text around them when shown (embeddings, overrides,
// isolates, the directional marks): U+202A–U+202E, U+2066–U+2069, U+200E, U+200F, U+061C.
// A service text holding one would make the program's own words beside it read reversed.
bool is_bidi_control(std::int32_t code_point);

// Text from outside made safe to show on one line of a terminal or log: control characters
// (C0, DEL and, in well-formed UTF-8, C1 and the bidirectional controls) come out as escapes:
// \n, \r, \t, \xHH, \u00HH, \uHHHH.
std::string escape_controls(std::string_view text);

// Every byte but ASCII letters, digits and those in also_plain becomes %XX (upper-case hex).
std::string percent_encode(std::string_view text, std::string_view also_plain = {});
// The value of a hexadecimal digit (either case); -1 for any other character.
int hex_value(char c);

// A whole decimal number that fits Number: one optional leading "+", then ASCII digits only.
// Absent for anything else (empty, a sign alone, "-", white space, beyond Number's range).
template <class Number>
std::optional<Number> read_whole_number(std::string_view text) {
    static_assert(std::is_unsigned_v<Number>);
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    Number value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// ASCII-only helpers for protocol texts.
std::string ascii_lower(std::string_view s);
std::string ascii_upper(std::string_view s);
// ascii_lower(a) == ascii_lower(b), without the copies.
bool ascii_equal_ignoring_case(std::string_view a, std::string_view b);
bool contains(std::string_view haystack, std::string_view needle);

// The offset of the first c in bytes[from, to), or to when there is none (or from >= to).
std::size_t find_byte(std::string_view bytes, char c, std::size_t from, std::size_t to);

}  // namespace kev::text
