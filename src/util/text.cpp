#include "util/text.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace kev::text {

namespace {

icu::UnicodeString from_utf8(std::string_view bytes) {
    // ICU's UTF-8 reader substitutes U+FFFD for each ill-formed sequence.
    return icu::UnicodeString::fromUTF8(
        icu::StringPiece(bytes.data(), static_cast<std::int32_t>(bytes.size())));
}

// UTF-16 units of a code point; ICU's U16_LENGTH casts the C way.
std::int32_t utf16_length(UChar32 c) {
    return c >= 0 && c <= 0xffff ? 1 : 2;
}

}  // namespace

// ICU's UTF-8 stepping macros cast the C way inside; they are used here only.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"
std::int32_t next_code_point(std::string_view text, std::int32_t& i) {
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    const auto n = static_cast<std::int32_t>(text.size());
    UChar32 c;
    U8_NEXT(p, i, n, c);
    return c;
}

std::int32_t previous_code_point(std::string_view text, std::int32_t begin, std::int32_t& i) {
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    UChar32 c;
    U8_PREV(p, begin, i, c);
    return c;
}
#pragma GCC diagnostic pop

namespace {

// Lower case without ICU for text of ASCII and the basic Cyrillic letters (U+0400–U+045F, two
// bytes D0/D1 each), which is nearly every name in a Russian studio's catalog: the ICU round
// trip cost a catalog push of 30,000 teachers a tenth of its time. Those letters lower as
// ICU's root locale lowers them (checked letter by letter in the tests). Anything else,
// ill-formed bytes included, is left to ICU: false.
bool lower_simple(std::string_view utf8, std::string& out) {
    out.clear();
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        if (b < 0x80) {
            out += static_cast<char>(b >= 'A' && b <= 'Z' ? b + ('a' - 'A') : b);
            continue;
        }
        if (i + 1 >= utf8.size())
            return false;
        const auto t = static_cast<unsigned char>(utf8[i + 1]);
        unsigned lead = b, trail = t;
        if (b == 0xD0 && t >= 0x80 && t <= 0xBF) {
            if (t <= 0x8F) {  // Ѐ…Џ → ѐ…џ (U+0450…)
                lead = 0xD1;
                trail = t + 0x10;
            } else if (t <= 0x9F) {  // А…П → а…п
                trail = t + 0x20;
            } else if (t <= 0xAF) {  // Р…Я → р…я
                lead = 0xD1;
                trail = t - 0x20;
            }
        } else if (!(b == 0xD1 && t >= 0x80 && t <= 0x9F)) {
            return false;
        }
        out += static_cast<char>(lead);
        out += static_cast<char>(trail);
        ++i;
    }
    return true;
}

}  // namespace

std::string to_lower(std::string_view utf8) {
    std::string simple;
    if (lower_simple(utf8, simple))
        return simple;
    icu::UnicodeString u = from_utf8(utf8);
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

std::vector<std::u32string> lower_characters(std::string_view utf8) {
    const icu::UnicodeString u = from_utf8(utf8);
    std::vector<std::u32string> out;
    out.reserve(static_cast<std::size_t>(u.length()));
    for (std::int32_t i = 0; i < u.length();) {
        const UChar32 c = u.char32At(i);
        icu::UnicodeString one(c);
        one.toLower(icu::Locale::getRoot());
        std::u32string lowered;
        for (std::int32_t j = 0; j < one.length();) {
            const UChar32 lc = one.char32At(j);
            lowered.push_back(static_cast<char32_t>(lc));
            j += utf16_length(lc);
        }
        out.push_back(std::move(lowered));
        i += utf16_length(c);
    }
    return out;
}

std::string utf8_lossy(std::string_view bytes) {
    // Well-formed text (nearly every file name) comes back as it is without ICU's round trip,
    // which cost the push a call per photo file.
    bool well_formed = true;
    for (std::int32_t i = 0; well_formed && i < static_cast<std::int32_t>(bytes.size());) {
        if (static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)]) < 0x80)
            ++i;
        else
            well_formed = next_code_point(bytes, i) >= 0;
    }
    if (well_formed)
        return std::string(bytes);
    std::string out;
    from_utf8(bytes).toUTF8String(out);
    return out;
}

std::string name_utf8(const std::filesystem::path& path) {
    return utf8_lossy(path.filename().native());
}

std::string trim(std::string_view s) {
    const auto n = static_cast<int32_t>(s.size());
    int32_t begin = 0;
    while (begin < n) {
        int32_t i = begin;
        const UChar32 c = next_code_point(s, i);
        if (c < 0 || !u_isUWhiteSpace(c))
            break;
        begin = i;
    }
    int32_t end = n;
    while (end > begin) {
        int32_t i = end;
        const UChar32 c = previous_code_point(s, begin, i);
        if (c < 0 || !u_isUWhiteSpace(c))
            break;
        end = i;
    }
    return std::string(
        s.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin)));
}

std::string percent_encode(std::string_view text, std::string_view also_plain) {
    static constexpr char HEX_DIGITS[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           (c >= '0' && c <= '9') || also_plain.find(ch) != std::string_view::npos;
        if (plain) {
            out += ch;
        } else {
            out += '%';
            out += HEX_DIGITS[c >> 4];
            out += HEX_DIGITS[c & 15];
        }
    }
    return out;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

namespace {

// s with the ASCII letters from..from+25 moved to to..to+25.
std::string shift_ascii_letters(std::string_view s, char from, char to) {
    std::string out(s);
    for (char& c : out) {
        if (c >= from && c <= from + 25)
            c = static_cast<char>(c - from + to);
    }
    return out;
}

}  // namespace

std::string ascii_lower(std::string_view s) {
    return shift_ascii_letters(s, 'A', 'a');
}

std::string ascii_upper(std::string_view s) {
    return shift_ascii_letters(s, 'a', 'A');
}

bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char x, char y) { return lower(x) == lower(y); });
}

bool contains(std::string_view haystack, std::string_view needle) {
    return haystack.find(needle) != std::string_view::npos;
}

const char* count_form(std::uint64_t n, const char* one, const char* few, const char* many) {
    const auto tens = n % 100;
    if (tens >= 11 && tens <= 14)
        return many;
    switch (n % 10) {
        case 1:
            return one;
        case 2:
        case 3:
        case 4:
            return few;
        default:
            return many;
    }
}

bool is_bidi_control(std::int32_t c) {
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E ||
           c == 0x200F || c == 0x061C;
}

std::string escape_controls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            out += fmt::format("\\x{:02x}", c);
        } else if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            // Ill-formed bytes pass as they are; the output edge shows them as \xHH. A UTF-8
            // sequence is at most 4 bytes; the window keeps the index small.
            std::int32_t length = 0;
            const std::int32_t cp = next_code_point(text.substr(i, 4), length);
            const std::size_t end = i + static_cast<std::size_t>(length);
            if (cp >= 0 && (cp <= 0x9F || is_bidi_control(cp)))
                out += fmt::format("\\u{:04x}", cp);
            else
                out.append(text.substr(i, end - i));
            i = end - 1;
        }
    }
    return out;
}

std::size_t find_byte(std::string_view bytes, char c, std::size_t from, std::size_t to) {
    if (from >= to)
        return to;
    const void* at = std::memchr(bytes.data() + from, c, to - from);
    return at ? static_cast<std::size_t>(static_cast<const char*>(at) - bytes.data()) : to;
}

}  // namespace kev::text
