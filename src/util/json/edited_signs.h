// What an editor or a mail program puts into a JSON file a person types, named for what it is
// and what to type instead: the reader itself sees only an unknown word.
#pragma once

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

}  // namespace kev::json
