// Cuts of user-facing texts counted in characters, not bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kev::ops::layouts {

// The first max_chars characters of text (decoded as UTF-8, invalid sequences becoming
// U+FFFD); a shorter text whole.
std::string first_chars(std::string_view text, std::size_t max_chars);

}  // namespace kev::ops::layouts
