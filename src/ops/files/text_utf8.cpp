/*
 * Converts between UTF-8 and ICU strings to clean up names and to lower-case text, either whole or
 * character by character for matching.
 */
#include "ops/files/text_utf8.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "util/text.h"

namespace kev::ops::files {

namespace {

icu::UnicodeString from_utf8(std::string_view bytes) {
    // ICU's UTF-8 reader substitutes U+FFFD for each ill-formed sequence.
    return icu::UnicodeString::fromUTF8(
        icu::StringPiece(bytes.data(), static_cast<std::int32_t>(bytes.size())));
}

std::string to_utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
    return to_utf8(from_utf8(bytes));
}

std::string name_utf8(const std::filesystem::path& path) {
    return utf8_lossy(path.filename().native());
}

std::string unicode_lower(std::string_view text) {
    return text::to_lower(text);
}

// Each character is lowered alone, so its neighbours do not affect it and entry k belongs to
// character k. An entry may hold several code points: U+0130 becomes "i" and U+0307.
std::vector<std::u32string> lower_characters(std::string_view text) {
    const icu::UnicodeString u = from_utf8(text);
    std::vector<std::u32string> out;
    // The length in UTF-16 units is at least the number of characters, so the vector does not
    // grow.
    out.reserve(static_cast<std::size_t>(u.length()));
    for (std::int32_t i = 0; i < u.length();) {
        const UChar32 c = u.char32At(i);
        icu::UnicodeString one(c);
        one.toLower(icu::Locale::getRoot());
        std::u32string lowered;
        for (std::int32_t j = 0; j < one.length();) {
            const UChar32 lc = one.char32At(j);
            lowered.push_back(static_cast<char32_t>(lc));
            j += U16_LENGTH(lc);
        }
        out.push_back(std::move(lowered));
        // Steps by 1 unit, or by 2 for a surrogate pair, so no pair is split.
        i += U16_LENGTH(c);
    }
    return out;
}

}  // namespace kev::ops::files
