// Unicode text helpers of the copy and upload operations: lossy UTF-8 for names taken
// from the file system, and full (not simple) Unicode lower-casing.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kev::ops::files {

// The bytes as UTF-8, every invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);
// A path's file name (or whole text) as lossy UTF-8.
std::string name_utf8(const std::filesystem::path& path);

// Full Unicode lower case of UTF-8 text (invalid sequences become U+FFFD first).
std::string unicode_lower(std::string_view text);

// The text split into characters, each replaced by its full lower-case form, so that two
// characters match when their entries are equal.
std::vector<std::u32string> lower_characters(std::string_view text);

}  // namespace kev::ops::files
