// Fixed-width columns for console listings. Widths count Unicode code points, so Cyrillic
// titles line up the same as Latin ones.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kev::cli {

std::size_t code_point_count(std::string_view utf8);

// Line feeds become blanks; a text longer than width keeps width − 1 code points and "…".
std::string fit_column(std::string_view text, std::size_t width);

// Blanks on the right up to width code points; longer texts are left as they are.
std::string pad_right(std::string text, std::size_t width);

}  // namespace kev::cli
