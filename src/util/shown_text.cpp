/*
 * Turns the English error words of the system, the JSON reader and the transfer layer into Russian
 * by searching the text for known phrases, then makes control characters visible. Translation is a
 * chain of passes over one string, where each pass sees what the earlier ones left, so the order
 * of passes and of rows within a table matters. Text that no pass recognises goes through
 * unchanged. Escaping comes last and works on code points, byte by byte where the text is not
 * UTF-8.
 */
#include "util/shown_text.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "util/file_io.h"
#include "util/text.h"

namespace kev::text {

namespace {

using std::string;
using std::string_view;

// The C library's own English description, whatever the process locale says.
string_view english_errno_text(int err) {
    // Null for a number the library does not know, which becomes an empty view; callers must test
    // for it before searching.
    const char* s = strerrordesc_np(err);
    return s ? string_view(s) : string_view();
}

// os_error_text falls back to the system's English words for numbers it does not know.
std::optional<string> russian_errno_text(int err) {
    string ru = fileio::os_error_text(err);
    // No translation in three cases: no text at all, the same words as the English ones, or the
    // library's phrase for an unknown number.
    if (ru.empty() || ru == english_errno_text(err) || ru.find("Unknown error") != string::npos)
        return std::nullopt;
    return ru;
}

// Errors that reach the studio's texts without their number, from std::error_code::message()
// and the file system library.
constexpr int kBareErrnos[] = {
    ENOENT,       EACCES, EPERM,        ENOSPC,       EDQUOT,    EROFS,      EISDIR,
    ENOTDIR,      EEXIST, ENAMETOOLONG, EIO,          ELOOP,     ENOTEMPTY,  EXDEV,
    EBUSY,        EMFILE, EFBIG,        ECONNREFUSED, ETIMEDOUT, ECONNRESET, ENETUNREACH,
    EHOSTUNREACH, EPIPE,  ENOMEM,       ETXTBSY,
};

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// "{english} (os error N)" → "{russian} (код ошибки N)"; a number without Russian words keeps
// only the number, and a Russian text before the bracket (a localised system) stays as it is.
string numbered_os_errors(string_view text) {
    // Copies the text to out piece by piece; pos is the first byte not yet copied.
    static constexpr string_view kMark = "(os error ";
    string out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t mark = text.find(kMark, pos);
        if (mark == string_view::npos)
            break;
        std::size_t end = mark + kMark.size();
        int err = 0;
        // The bound keeps err from overflowing: at most six digits are read. In "(os error
        // 1234567)" reading stops at 123456, the next character is not the bracket, and the mark
        // is left as it was.
        while (end < text.size() && is_digit(text[end]) && err < 100000)
            err = err * 10 + (text[end++] - '0');
        const bool numbered = end > mark + kMark.size() && end < text.size() && text[end] == ')';
        if (!numbered) {
            // Copies the mark too and moves past it, or the same one would be found again for
            // ever.
            out.append(text.substr(pos, mark + kMark.size() - pos));
            pos = mark + kMark.size();
            continue;
        }
        const string_view english = english_errno_text(err);
        // The description and the space after it. For "No such file or directory (os error 2)"
        // that is 25 + 1 = 26, and the mark stands at 26, so the description starts at 0.
        const std::size_t len = english.size() + 1;
        // The comparison with pos keeps the description from reaching back into text already
        // copied.
        const bool described = !english.empty() && mark >= pos + len &&
                               text.substr(mark - len, len - 1) == english && text[mark - 1] == ' ';
        if (!described) {
            // Whatever stands before the bracket is kept, its trailing space included.
            out.append(text.substr(pos, mark - pos));
        } else {
            out.append(text.substr(pos, mark - len - pos));
            const auto ru = russian_errno_text(err);
            out += ru ? *ru + " " : string("системная ошибка ");
        }
        out += fmt::format("(код ошибки {})", err);
        pos = end + 1;
    }
    out.append(text.substr(pos));
    return out;
}

void replace_all(string& s, string_view from, string_view to) {
    // An empty pattern matches everywhere, and the loop would not end.
    if (from.empty())
        return;
    // The search goes on behind the inserted text, so a replacement is not itself searched.
    for (std::size_t at = s.find(from); at != string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
}

// The rest of the line after a prefix, up to the bracket that closes an enclosing text.
std::size_t tail_end(const string& s, std::size_t from) {
    // Brackets opened inside the tail are counted, so only an unmatched one ends it: in "foo (os)
    // x) y" the tail ends at index 10, before the second ")". The "(код ошибки N)" put in earlier
    // needs this.
    int depth = 0;
    for (std::size_t i = from; i < s.size(); ++i) {
        if (s[i] == '\n' || (s[i] == ')' && depth == 0))
            return i;
        depth += s[i] == '(' ? 1 : s[i] == ')' ? -1 : 0;
    }
    return s.size();
}

// "{prefix}{detail}" → "{russian} ({detail})" for the rest of the line.
void replace_with_detail(string& s, string_view prefix, string_view russian) {
    // Goes on from at + 1, not from behind the new text, so that the same prefix nested inside the
    // detail is replaced as well. This ends only because the Russian words do not contain the
    // prefix.
    for (std::size_t at = s.find(prefix); at != string::npos; at = s.find(prefix, at + 1)) {
        const std::size_t from = at + prefix.size();
        const std::size_t end = tail_end(s, from);
        const string detail = s.substr(from, end - from);
        const string text =
            detail.empty() ? string(russian) : fmt::format("{} ({})", russian, detail);
        s.replace(at, end - at, text);
    }
}

// "[json.exception.parse_error.101] parse error at line 1, column 2: …" and its kin.
void json_exceptions(string& s) {
    static constexpr string_view kMark = "[json.exception.";
    for (std::size_t at = s.find(kMark); at != string::npos; at = s.find(kMark, at + 1)) {
        const std::size_t close = s.find(']', at);
        std::size_t end = s.find('\n', at);
        if (end == string::npos)
            end = s.size();
        // The closing bracket has to be on the same line; otherwise this is not an exception's
        // mark.
        if (close == string::npos || close > end)
            continue;
        end = tail_end(s, close + 1);
        const string id = s.substr(at + kMark.size(), close - at - kMark.size());
        const string detail = s.substr(close + 1, end - close - 1);
        string text;
        if (id.starts_with("parse_error")) {
            unsigned line = 0, column = 0;
            const std::size_t p = detail.find("at line ");
            if (p != string::npos &&
                std::sscanf(detail.c_str() + p, "at line %u, column %u", &line, &column) == 2)
                text = fmt::format("данные не читаются как JSON ({}, строка {}, столбец {})", id,
                                   line, column);
            else
                text = fmt::format("данные не читаются как JSON ({})", id);
        } else if (id.starts_with("type_error")) {
            text = fmt::format("в данных JSON значение не того типа ({})", id);
        } else if (id.starts_with("out_of_range")) {
            text = fmt::format("в данных JSON нет нужного значения ({})", id);
        } else {
            text = fmt::format("ошибка в данных JSON ({})", id);
        }
        s.replace(at, end - at, text);
    }
}

void transfer_errors(string& s) {
    // Phrases with a full Russian wording go first: the prefixes below would otherwise take their
    // beginnings and leave the rest in English inside brackets. The two rows ending in "(" keep
    // the address and its own closing bracket.
    static const std::pair<string_view, string_view> kWhole[] = {
        {"error decoding response body: operation timed out",
         "ответ сервера не получен целиком: истекло время ожидания"},
        {"error decoding response body: connection closed before message completed",
         "ответ сервера не получен целиком: соединение закрыто раньше конца ответа"},
        {"error sending request for url (", "запрос не отправлен ("},
        {"error awaiting response for url (", "сервер не ответил на отправленный запрос ("},
        {"tcp connect error: connection refused", "сервер отклонил соединение"},
        {"tcp connect error: connection timed out", "истекло время ожидания соединения"},
        {"tcp connect error: network is unreachable", "сеть недоступна"},
        {"tcp connect error: no route to host", "нет маршрута до сервера"},
        {"tcp connect error: connection reset by peer", "сервер сбросил соединение"},
        {"connection closed before message completed", "соединение закрыто раньше конца ответа"},
    };
    for (const auto& [from, to] : kWhole)
        replace_all(s, from, to);
    // The bare "dns error: " must follow the two longer dns rows, or it would match before them.
    static const std::pair<string_view, string_view> kWithDetail[] = {
        {"error decoding response body: ", "ответ сервера не получен целиком"},
        {"tcp connect error: ", "не удалось соединиться с сервером"},
        {"dns error: failed to lookup address information: ", "адрес сервера не найден"},
        {"dns error: could not resolve proxy: ", "прокси-сервер не найден"},
        {"dns error: ", "адрес сервера не найден"},
        {"tls error: ", "ошибка защищённого соединения"},
        {"connection error: ", "ошибка соединения"},
        {"builder error: ", "ошибка в запросе"},
    };
    for (const auto& [from, to] : kWithDetail)
        replace_with_detail(s, from, to);
    // Last, because the first table needs these words still in English to match its timeout row.
    replace_all(s, "operation timed out", "истекло время ожидания");
}

// std::filesystem's exceptions: "filesystem error: cannot create directories: …".
void filesystem_errors(string& s) {
    // Longer phrases stand before their own beginnings: with "cannot remove" first, "cannot remove
    // all" would become "не удалось удалить all". The general prefix takes what is left.
    static const std::pair<string_view, string_view> kWords[] = {
        {"filesystem error: cannot create directories", "не удалось создать папки"},
        {"filesystem error: cannot create directory", "не удалось создать папку"},
        {"filesystem error: cannot copy file", "не удалось скопировать файл"},
        {"filesystem error: cannot copy", "не удалось скопировать"},
        {"filesystem error: cannot remove all", "не удалось удалить"},
        {"filesystem error: cannot remove", "не удалось удалить"},
        {"filesystem error: cannot rename", "не удалось переименовать"},
        {"filesystem error: directory iterator cannot open directory",
         "не удалось прочитать папку"},
        {"filesystem error: ", "ошибка файловой системы: "},
    };
    for (const auto& [from, to] : kWords)
        replace_all(s, from, to);
}

}  // namespace

string russian_error_words(string_view text) {
    string s = numbered_os_errors(text);
    for (const int err : kBareErrnos) {
        const string_view english = english_errno_text(err);
        // A number without Russian words leaves its English text in place.
        if (auto ru = russian_errno_text(err); ru && !english.empty())
            replace_all(s, english, *ru);
    }
    filesystem_errors(s);
    json_exceptions(s);
    transfer_errors(s);
    return s;
}

string escape_for_display(string_view text) {
    static const char hex[] = "0123456789abcdef";
    string out;
    out.reserve(text.size());
    // Two hex digits, high half first: 0x1B after "\\x" gives \x1b.
    const auto escape_byte = [&](unsigned char c, const char* lead) {
        out += lead;
        out += hex[c >> 4];
        out += hex[c & 15];
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n' || c == '\t') {
            out += static_cast<char>(c);
        } else if (c == '\r') {
            // Only a carriage return right before a line feed passes; alone it would move a
            // terminal back to the line's start.
            if (i + 1 < text.size() && text[i + 1] == '\n')
                out += '\r';
            else
                out += "\\r";
        } else if (c < 0x20 || c == 0x7F) {
            escape_byte(c, "\\x");
        } else if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            // A UTF-8 sequence is at most 4 bytes; the window keeps the index small.
            std::int32_t length = 0;
            const std::int32_t cp = next_code_point(text.substr(i, 4), length);
            if (cp < 0) {
                // Not UTF-8: a lone byte such as 0x9B is a control sequence for some terminals.
                escape_byte(c, "\\x");
                // Only this one byte is consumed; the next is decoded afresh, so a broken sequence
                // does not swallow good text after it: E2 41 gives \xe2A.
                continue;
            }
            const std::size_t end = i + static_cast<std::size_t>(length);
            if (cp <= 0x9F || is_bidi_control(cp))
                out += fmt::format("\\u{:04x}", cp);
            else
                out.append(text.substr(i, end - i));
            // The loop's own ++i then lands on the next sequence.
            i = end - 1;
        }
    }
    return out;
}

string shown_text(string_view text) {
    // Translating first means the words put in are escaped too.
    return escape_for_display(russian_error_words(text));
}

std::string step_error_text(std::string_view step, std::string_view error) {
    // A word of lower-case Latin letters, digits and "_", then ": ": the studio never typed
    // it and cannot read it.
    std::size_t end = 0;
    // Digits and "_" count only after a first letter.
    while (end < error.size() &&
           ((error[end] >= 'a' && error[end] <= 'z') ||
            (end > 0 && error[end] >= '0' && error[end] <= '9') || (end > 0 && error[end] == '_')))
        ++end;
    // "error sending request" stops at the space after "error" and comes back whole; "copyfiles:
    // x" goes on, and with an empty step gives "x".
    if (end == 0 || error.substr(end, 2) != ": ")
        return std::string(error);
    const std::string_view rest = error.substr(end + 2);
    if (step.empty())
        return std::string(rest);
    return fmt::format("{}: {}", step, rest);
}

}  // namespace kev::text
