/*
 * Measures, cuts and pads UTF-8 text by code points, counting every byte that is not a
 * continuation byte.
 */
#include "cli/text_columns.h"

namespace kev::cli {

namespace {
bool is_continuation(unsigned char c) {
    // Continuation bytes look like 10xxxxxx: 0x90 masks to 0x80 and matches, while the lead byte
    // 0xD0 masks to 0xC0 and does not.
    return (c & 0xC0) == 0x80;
}
}  // namespace

std::size_t code_point_count(std::string_view utf8) {
    std::size_t n = 0;
    for (unsigned char c : utf8) {
        if (!is_continuation(c))
            ++n;
    }
    return n;
}

std::string fit_column(std::string_view text, std::size_t width) {
    std::string flat(text);
    for (char& c : flat) {
        if (c == '\n')
            c = ' ';
    }
    if (code_point_count(flat) <= width)
        return flat;
    if (width == 0)
        return {};
    // Cut before the code point that would be the width-th one, never inside a sequence.
    std::size_t kept = 0;
    std::size_t cut = 0;
    for (; cut < flat.size(); ++cut) {
        if (!is_continuation(static_cast<unsigned char>(flat[cut]))) {
            // One place is kept for the ellipsis: "abcdef" at width 4 stops at "d" with three kept
            // and becomes "abc…".
            if (kept == width - 1)
                break;
            ++kept;
        }
    }
    flat.resize(cut);
    return flat + "…";
}

std::string pad_right(std::string text, std::size_t width) {
    const std::size_t n = code_point_count(text);
    if (n < width)
        text.append(width - n, ' ');
    return text;
}

}  // namespace kev::cli
