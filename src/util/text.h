// Unicode-aware text helpers (UTF-8 in and out), over ICU.
#pragma once

#include <string>
#include <string_view>

namespace kev::text {

// Full Unicode lower-casing (Cyrillic included). Invalid UTF-8 is replaced by U+FFFD.
std::string to_lower(std::string_view utf8);
// Removes Unicode white space at both ends.
std::string trim(std::string_view utf8);

// Text from outside made safe to show on one line of a terminal or log: control characters
// (C0, DEL and, in well-formed UTF-8, C1) come out as escapes: \n, \r, \t, \xHH, \u00HH.
std::string escape_controls(std::string_view text);

// ASCII-only helpers for protocol texts.
std::string ascii_lower(std::string_view s);
std::string ascii_upper(std::string_view s);
bool contains(std::string_view haystack, std::string_view needle);

}  // namespace kev::text
