// What an editor or a mail program puts into a JSON file a person types, named for what it is
// and what to type instead: the reader itself sees only an unknown word.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kev::json {

// The text is a word processor's RTF document rather than plain text.
bool is_rtf_document(std::string_view text);
inline constexpr const char* RTF_FAULT_TEXT =
    "файл сохранён в формате RTF (WordPad, TextEdit) — сохраните его как простой текст "
    "(«Только текст», .txt) в кодировке UTF-8";

// The fault of the sign at byte offset at, where the reader stopped: a typographic quote, a
// no-break space or an invisible sign; empty for any other.
std::string added_sign_fault_text(std::string_view text, std::size_t at);

// An invisible sign a copy from a letter or a web page brings into a value (a zero-width space
// or joiner, a word joiner, a byte-order mark): where it stands in the text (bytes) and its
// name as a person is told it ("U+200B, пробел нулевой ширины").
struct InvisibleSign {
    std::size_t at = 0;
    std::size_t size = 0;
    std::string name;
};
// The first one in text; absent when there is none.
std::optional<InvisibleSign> find_invisible_sign(std::string_view text);
// The one text starts with; absent when it starts with none.
std::optional<InvisibleSign> invisible_sign_at_start(std::string_view text);
// "невидимый знак (U+200B, пробел нулевой ширины) — сотрите его: на экране его нет, но он
// стоит в этом месте"
std::string invisible_sign_fault_text(const InvisibleSign& sign);

}  // namespace kev::json
