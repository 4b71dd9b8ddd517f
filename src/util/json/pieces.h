// What the toolkit's two readers (the strict one of the program's files and the streaming one of
// large replies) share: the test of a number's size and the UTF-8 form of a code point.
#pragma once

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

namespace kev::json {

// Whether a well-formed number reads as a finite double (one too small becomes zero).
inline bool json_number_finite(std::string_view text) {
    double d = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
    (void)ptr;
    if (ec != std::errc::result_out_of_range)
        return true;
    // Out of range: too large when the first significant digit stands far left of the
    // point, too small when it stands far right of it.
    std::int64_t place = 0;
    bool significant = false;
    std::size_t i = text[0] == '-' ? 1 : 0;
    for (; i < text.size() && (text[i] >= '0' && text[i] <= '9'); ++i) {
        if (significant)
            ++place;
        else if (text[i] != '0')
            significant = true, place = 1;
    }
    if (i < text.size() && text[i] == '.') {
        for (++i; i < text.size() && (text[i] >= '0' && text[i] <= '9'); ++i) {
            if (significant)
                continue;
            if (text[i] != '0')
                significant = true;
            else
                --place;
        }
    }
    std::int64_t exponent = 0;
    if (i < text.size()) {
        ++i;  // 'e' or 'E'
        const bool negative = text[i] == '-';
        if (text[i] == '-' || text[i] == '+')
            ++i;
        for (; i < text.size(); ++i)
            exponent = std::min<std::int64_t>(exponent * 10 + (text[i] - '0'), 1'000'000'000);
        if (negative)
            exponent = -exponent;
    }
    return place + exponent <= 0;
}

// The code point (at most U+10FFFF) appended to out in UTF-8.
inline void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

}  // namespace kev::json
