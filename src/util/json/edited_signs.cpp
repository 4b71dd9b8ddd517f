#include "util/json/edited_signs.h"

#include <fmt/format.h>

namespace kev::json {

namespace {

constexpr std::string_view TYPOGRAPHIC_QUOTES[] = {"\u201C", "\u201D", "\u201E", "\u00AB",
                                                   "\u00BB", "\u2018", "\u2019"};

struct InvisibleSign {
    std::string_view bytes;
    const char* name;
};
constexpr InvisibleSign INVISIBLE_SIGNS[] = {
    {"\u200B", "U+200B, пробел нулевой ширины"},
    {"\u200C", "U+200C"},
    {"\u200D", "U+200D"},
    {"\u2060", "U+2060"},
    {"\uFEFF", "U+FEFF"},
};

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
    for (const auto& sign : INVISIBLE_SIGNS) {
        if (rest.starts_with(sign.bytes)) {
            return fmt::format(
                "невидимый знак ({}) — сотрите его: на экране его нет, но он "
                "стоит в этом месте",
                sign.name);
        }
    }
    return {};
}

}  // namespace kev::json
