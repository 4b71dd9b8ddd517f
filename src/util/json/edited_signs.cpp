/*
 * Recognises characters that do not belong between JSON tokens but are hard to spot in an editor,
 * and words the advice on them. Signs are matched as raw UTF-8 bytes against small tables.
 * added_sign_fault_text judges the one place where a parser stopped, while find_invisible_sign
 * searches a whole text.
 */
#include "util/json/edited_signs.h"

#include <fmt/format.h>

namespace kev::json {

namespace {

constexpr std::string_view TYPOGRAPHIC_QUOTES[] = {"\u201C", "\u201D", "\u201E", "\u00AB",
                                                   "\u00BB", "\u2018", "\u2019"};

struct KnownSign {
    std::string_view bytes;
    const char* name;
};
constexpr KnownSign INVISIBLE_SIGNS[] = {
    {"\u200B", "U+200B, пробел нулевой ширины"},
    {"\u200C", "U+200C"},
    {"\u200D", "U+200D"},
    {"\u2060", "U+2060"},
    {"\uFEFF", "U+FEFF"},
};
// The length of the longest sign in the table; a longer one would not fit the cut in
// invisible_sign_at_start and so would not match there.
constexpr std::size_t MAX_SIGN_BYTES = 3;

}  // namespace

bool is_rtf_document(std::string_view text) {
    return text.starts_with("{\\rtf");
}

std::string added_sign_fault_text(std::string_view text, std::size_t at) {
    if (at >= text.size())
        return {};
    const std::string_view rest = text.substr(at);
    for (const auto quote : TYPOGRAPHIC_QUOTES) {
        if (rest.starts_with(quote)) {
            return fmt::format(
                "кавычка {} — типографская (её ставит автозамена редактора или почты): строки и "
                "ключи берут в прямые двойные кавычки \"",
                quote);
        }
    }
    if (rest.starts_with("\u00A0"))
        return "неразрывный пробел (на экране его не видно) — сотрите его или наберите на его "
               "месте обычный пробел";
    if (auto sign = invisible_sign_at_start(rest))
        return invisible_sign_fault_text(*sign);
    return {};
}

std::optional<InvisibleSign> find_invisible_sign(std::string_view text) {
    // Each sign is three bytes whose first is 0xE2 or 0xEF.
    for (std::size_t at = text.find_first_of("\xE2\xEF"); at != std::string_view::npos;
         at = text.find_first_of("\xE2\xEF", at + 1)) {
        for (const auto& sign : INVISIBLE_SIGNS) {
            if (text.substr(at).starts_with(sign.bytes))
                return InvisibleSign{at, sign.bytes.size(), sign.name};
        }
    }
    return std::nullopt;
}

std::optional<InvisibleSign> invisible_sign_at_start(std::string_view text) {
    // The cut keeps the search from running through the rest of a long text.
    auto sign = find_invisible_sign(text.substr(0, MAX_SIGN_BYTES));
    if (sign && sign->at == 0)
        return sign;
    return std::nullopt;
}

std::string invisible_sign_fault_text(const InvisibleSign& sign) {
    return fmt::format(
        "невидимый знак ({}) — сотрите его: на экране его нет, но он стоит в этом месте",
        sign.name);
}

}  // namespace kev::json
