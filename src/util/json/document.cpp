/*
 * Turns JSON text into nlohmann documents and writes them back, adding checks the library does not
 * make. parse, parse_marking_duplicates and parse_strict share parse_with, which refuses a
 * byte-order mark and deep nesting before the library runs and watches for repeated keys through
 * its callback. parse_edited runs its own chain of checks, so that a fault comes with Russian
 * advice, a place and a top-level key. read_top_members instead feeds the streaming reader into a
 * small handler that keeps only the wanted members. The parsers turn library exceptions into
 * failed results.
 */
#include "util/json/document.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <set>
#include <vector>

#include "util/json/edited_signs.h"
#include "util/json/event_reader.h"
#include "util/json/text_streambuf.h"

namespace kev::json {

namespace {

using nlohmann::json;

// The reader itself skips a leading UTF-8 byte-order mark; the files and replies here must
// not carry one.
bool starts_with_bom(std::string_view text) {
    return text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
           static_cast<unsigned char>(text[1]) == 0xBB &&
           static_cast<unsigned char>(text[2]) == 0xBF;
}

// Brackets inside strings do not count; the text need not be valid for this scan.
bool nests_too_deep(std::string_view text) {
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            // Stepping over the byte after a backslash keeps an escaped quote from ending the
            // string. A backslash as the last byte just moves i past the end.
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            // The 256th open bracket still passes; the 257th ends the scan.
            if (++depth > MAX_DEPTH)
                return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            // The depth > 0 test keeps stray closing brackets from wrapping the unsigned count:
            // without it "]][" would reach a huge depth and be called too deep.
            --depth;
        }
    }
    return false;
}

// Ignore parses with no callback at all, Mark adds DUPLICATE_MARK to each object at fault, and
// Fail refuses the whole text.
enum class DupMode { Ignore, Mark, Fail };

Result<json> parse_with(std::string_view text, DupMode mode) {
    if (starts_with_bom(text)) {
        return fail("syntax error: unexpected byte-order mark at the start of the text");
    }
    if (nests_too_deep(text))
        return fail(fmt::format("вложенность JSON глубже {} уровней", MAX_DEPTH));
    // Two parallel stacks with one entry per open object, the innermost at the back. Arrays push
    // nothing, so a key that follows a nested array still meets its own object's set.
    std::vector<std::set<std::string>> keys;
    std::vector<bool> dup;
    bool any_dup = false;
    auto cb = [&](int /*depth*/, json::parse_event_t event, json& parsed) -> bool {
        switch (event) {
            case json::parse_event_t::object_start:
                keys.emplace_back();
                dup.push_back(false);
                break;
            case json::parse_event_t::key: {
                const auto& k = parsed.get_ref<const std::string&>();
                if (!keys.back().insert(k).second) {
                    dup.back() = true;
                    any_dup = true;
                }
                break;
            }
            case json::parse_event_t::object_end:
                // parsed is the finished object here, so the mark becomes one of its members. Only
                // the object that repeats a key gets it: in {"a":{"b":1,"b":2}} the inner one is
                // marked and the outer one is not. dup.back() must be read before the pops below.
                if (dup.back() && mode == DupMode::Mark)
                    parsed[DUPLICATE_MARK] = true;
                keys.pop_back();
                dup.pop_back();
                break;
            default:
                break;
        }
        // Returning false would make the library drop the value from the document.
        return true;
    };
    try {
        json value = mode == DupMode::Ignore ? json::parse(text.begin(), text.end())
                                             : json::parse(text.begin(), text.end(), cb);
        // The library ends the text at a NUL byte where a token would begin (in a string one is
        // refused), so a text it takes that holds one has bytes after its value.
        if (text.find('\0') != std::string_view::npos)
            return fail("syntax error: unexpected NUL byte after the value");
        // Reached only once the whole text has parsed, so a syntax error is reported ahead of a
        // duplicate key.
        if (any_dup && mode == DupMode::Fail)
            return fail("duplicate key in a JSON object");
        return value;
    } catch (const std::exception& e) {
        // Covers more than syntax errors: a number too large for a double, such as 1e999, throws a
        // different exception type.
        return fail(e.what());
    }
}

// Where byte offset at lies in text, as a person counts: line and column from 1, the column
// in characters.
void place_of(std::string_view text, std::size_t at, TextFault& fault) {
    // Clamped because a fault at the end of the input may lie one past the last byte or further.
    at = std::min(at, text.size());
    const std::size_t line_start = at == 0 ? 0 : text.rfind('\n', at - 1);
    const std::size_t from = line_start == std::string_view::npos || at == 0 ? 0 : line_start + 1;
    fault.line = 1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + at, '\n'));
    fault.column = 1;
    for (std::size_t i = from; i < at; ++i) {
        // Bytes of the form 10xxxxxx continue a character and are not counted, so a two-byte
        // Cyrillic letter moves the column by one.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80)
            ++fault.column;
    }
}

bool has(std::string_view message, std::string_view part) {
    return message.find(part) != std::string_view::npos;
}

// The reader's own English words turned into what a person is to mend.
std::string syntax_fault_text(std::string_view message, char at) {
    // The first match wins, so the order matters. This test must stay ahead of the one for
    // "expected end of input", because "unexpected end of input" contains those words too.
    if (has(message, "unexpected end of input") || has(message, "missing closing quote"))
        return "текст обрывается: не закрыта кавычка или скобка";
    if (has(message, "ill-formed UTF-8"))
        return "знак не в кодировке UTF-8 — сохраните файл в кодировке UTF-8";
    if (has(message, "control character"))
        return "перевод строки или другой управляющий знак внутри строки в кавычках";
    if (has(message, "backslash") || has(message, "\\u"))
        return "неверный знак после «\\»: обратную косую черту внутри строки пишут дважды "
               "(«\\\\») или заменяют на «/»";
    if (has(message, "invalid number"))
        return "неверно записано число";
    if (has(message, "expected end of input"))
        return "лишний текст после закрывающей скобки";
    if (has(message, "invalid literal")) {
        if (at == '\'')
            return "строки и ключи берут в двойные кавычки, а не в одинарные";
        return "неизвестное слово: строки берут в двойные кавычки, а из слов без кавычек "
               "бывают только true, false и null";
    }
    // What the reader wanted where it stopped: "…; expected ':'" and the like.
    std::string_view expected;
    // 11 is the length of "; expected ", so expected begins with the name of the wanted token.
    if (const auto at_expected = message.find("; expected "); at_expected != std::string::npos)
        expected = message.substr(at_expected + 11);
    // An empty object is accepted, so a closing brace where a key is wanted means a comma came
    // just before it, as in {"a":1,}.
    if (expected.starts_with("string literal"))
        return at == '}' ? "лишняя запятая перед «}»" : "ожидался ключ в двойных кавычках";
    if (expected.starts_with("':'"))
        return "после ключа нет двоеточия";
    // After a complete member the reader names only the closing bracket as expected, so {"a":1
    // "b":2} ends up here although a comma is what is absent.
    if (expected.starts_with("'}'"))
        return "не хватает запятой между ключами или закрывающей «}»";
    if (expected.starts_with("']'"))
        return "не хватает запятой между элементами или закрывающей «]»";
    if (expected.starts_with("'[', '{', or a literal")) {
        return at == ']' ? "лишняя запятая перед «]»"
                         : "ожидалось значение: строка в двойных кавычках, число, true, false, "
                           "null, список [ … ] или объект { … }";
    }
    return "ошибка в записи JSON";
}

// Keeps only the wanted members directly under the top object; everything else is seen once
// and dropped.
class TopMemberReader {
  public:
    // The handler that JsonEventReader drives. depth_ counts the open containers, so 0 is outside
    // the top value and 1 is directly inside it.
    explicit TopMemberReader(std::initializer_list<std::string_view> names) : names_(names) {}

    json members = json::object();
    // Tells a top-level object from a text such as 5 or [], which reads without error but has no
    // members to give.
    bool top_is_object = false;

    bool null() { return put(nullptr); }
    bool boolean(bool v) { return put(v); }
    bool number_integer(std::int64_t v) { return put(v); }
    bool number_unsigned(std::uint64_t v) { return put(v); }
    bool number_float(double v, const std::string&) { return put(v); }
    bool string(std::string& v) { return put(std::move(v)); }
    // put runs before depth_ grows, so a container under a wanted key is stored empty and its
    // contents, one level deeper, are ignored. For the name id, {"id":{"x":1}} gives {"id":{}}.
    bool start_object(std::size_t) {
        if (depth_ == 0)
            top_is_object = true;
        else
            put(json::object());
        return ++depth_ <= MAX_DEPTH;
    }
    // Deeper keys leave wanted_ and key_ alone; put ignores them by depth. k is moved from only
    // when it is wanted.
    bool key(std::string& k) {
        if (depth_ == 1) {
            wanted_ = std::find(names_.begin(), names_.end(), k) != names_.end();
            if (wanted_)
                key_ = std::move(k);
        }
        return true;
    }
    bool end_object() {
        --depth_;
        return true;
    }
    // In a top-level array no key is ever seen at depth 1, so wanted_ stays false and nothing is
    // collected.
    bool start_array(std::size_t) {
        if (depth_ > 0)
            put(json::array());
        return ++depth_ <= MAX_DEPTH;
    }
    bool end_array() {
        --depth_;
        return true;
    }
    // The details are dropped, since read_top_members goes by the result of run() alone.
    void syntax_error(std::size_t, const char*) {}

  private:
    bool put(json value) {
        if (depth_ == 1 && wanted_)
            members[key_] = std::move(value);
        return true;
    }

    // An initializer_list does not own its elements, so the reader must not outlive the caller's
    // list; read_top_members uses it only within its own call.
    std::initializer_list<std::string_view> names_;
    std::size_t depth_ = 0;
    bool wanted_ = false;
    std::string key_;
};

// Notepad's "Unicode" is UTF-16: a byte-order mark of its own, or a NUL beside each ASCII
// character from the first one on.
bool looks_like_utf16(std::string_view text) {
    if (text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF"))
        return true;
    // True when exactly one of the first two bytes is NUL, in either byte order. Two NULs do not
    // count.
    return text.size() >= 2 && ((text[0] == '\0') != (text[1] == '\0'));
}

// A comment, which JSON does not know, where the reader stopped: its text, or empty.
std::string comment_fault_text(std::string_view text, std::size_t at) {
    // The clamp keeps substr from throwing; at the end of the text rest is empty and no comment is
    // found.
    const std::string_view rest = text.substr(std::min(at, text.size()));
    if (rest.starts_with("//"))
        return "комментарии в JSON не допускаются — уберите «//» и текст за ним до конца строки";
    if (rest.starts_with("/*"))
        return "комментарии в JSON не допускаются — уберите «/* … */» вместе с текстом внутри";
    return {};
}

}  // namespace

std::optional<json> read_top_members(std::string_view text,
                                     std::initializer_list<std::string_view> names) {
    TopMemberReader reader(names);
    TextStreamBuf buf(text);
    const bool ok = JsonEventReader<TopMemberReader>(buf, reader).run();
    if (!ok || !reader.top_is_object)
        return std::nullopt;
    return std::move(reader.members);
}

Result<json> parse(std::string_view text) {
    return parse_with(text, DupMode::Ignore);
}

Result<json> parse_marking_duplicates(std::string_view text) {
    return parse_with(text, DupMode::Mark);
}

Result<json> parse_strict(std::string_view text) {
    return parse_with(text, DupMode::Fail);
}

Result<json, TextFault> parse_edited(std::string_view text) {
    // Dropping the mark first also keeps it out of the columns counted later. Only this local view
    // is shortened.
    if (starts_with_bom(text))
        text.remove_prefix(3);
    TextFault fault;
    // Faults of the whole file are looked for before parsing, as the parser would report only some
    // odd byte. They leave line and column at 0.
    if (looks_like_utf16(text)) {
        fault.what =
            "файл сохранён в кодировке UTF-16 («Юникод» в Блокноте) — сохраните его в "
            "кодировке UTF-8";
        return fail(std::move(fault));
    }
    if (is_rtf_document(text)) {
        fault.what = RTF_FAULT_TEXT;
        return fail(std::move(fault));
    }
    if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) {
        fault.what = "файл пуст";
        return fail(std::move(fault));
    }
    if (nests_too_deep(text)) {
        fault.what = fmt::format("вложенность глубже {} уровней", MAX_DEPTH);
        return fail(std::move(fault));
    }
    // Containers open: true for an object, with the keys it holds so far.
    std::vector<std::pair<bool, std::set<std::string>>> open;
    // Holds the first repeated key only, and is reported only if the rest of the text parses.
    std::optional<TextFault> duplicate;
    auto cb = [&](int /*depth*/, json::parse_event_t event, json& parsed) -> bool {
        switch (event) {
            case json::parse_event_t::object_start:
                open.emplace_back(true, std::set<std::string>{});
                break;
            // Arrays get an entry too, with an unused key set, so that open.size() is the true
            // nesting. Otherwise the object in [{"a":1}] would pass for the top one.
            case json::parse_event_t::array_start:
                open.emplace_back(false, std::set<std::string>{});
                break;
            case json::parse_event_t::object_end:
            case json::parse_event_t::array_end:
                if (!open.empty())
                    open.pop_back();
                break;
            case json::parse_event_t::key: {
                const auto& k = parsed.get_ref<const std::string&>();
                const bool top = open.size() == 1;
                if (top)
                    fault.top_key = k;
                // top_key is set above, before the duplicate is recorded. For {"x":{"a":1,"a":2}}
                // the fault has top_key x and its text names a; for a repeated top-level key,
                // top_key alone names it.
                if (!open.empty() && !open.back().second.insert(k).second && !duplicate) {
                    duplicate.emplace();
                    duplicate->top_key = fault.top_key;
                    duplicate->what = top ? std::string("указан дважды — оставьте одно значение")
                                          : fmt::format(
                                                "ключ {} внутри указан дважды — оставьте "
                                                "одно значение",
                                                k);
                }
                break;
            }
            default:
                break;
        }
        return true;
    };
    try {
        json value = json::parse(text.begin(), text.end(), cb);
        if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
            place_of(text, nul, fault);
            fault.what = "в файле нулевой байт — сохраните файл как текст в кодировке UTF-8";
            return fail(std::move(fault));
        }
        if (duplicate)
            return fail(std::move(*duplicate));
        return value;
    } catch (const json::parse_error& e) {
        // byte counts from 1 and includes the last byte read; 0 means no position. In {"a":1,} the
        // reader stops at the closing brace with byte 8, so at is 7 and syntax_fault_text sees the
        // brace.
        const std::size_t at = e.byte == 0 ? 0 : e.byte - 1;
        place_of(text, at, fault);
        // The text itself is examined before the library's message, which says the same "invalid
        // literal" for a comment, a curly quote and an unknown word.
        fault.what = comment_fault_text(text, at);
        if (fault.what.empty())
            fault.what = added_sign_fault_text(text, at);
        if (fault.what.empty())
            fault.what = syntax_fault_text(e.what(), at < text.size() ? text[at] : '\0');
        return fail(std::move(fault));
    } catch (const std::exception& e) {
        // No byte position comes with these exceptions, so line and column stay 0.
        fault.what = fmt::format("ошибка в записи JSON ({})", e.what());
        return fail(std::move(fault));
    }
}

bool has_duplicate_mark(const json& object) {
    return object.is_object() && object.contains(DUPLICATE_MARK);
}

std::string dump_compact(const json& value) {
    // No indent means one line, and false leaves non-ASCII text unescaped. With replace, the bytes
    // of DUPLICATE_MARK that are not UTF-8 come out changed, so a marked object loses its mark
    // when written and read again.
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string dump_pretty(const json& value, int indent) {
    return value.dump(indent, ' ', false, json::error_handler_t::replace);
}

std::string quote(std::string_view text) {
    return dump_compact(json(std::string(text)));
}

bool is_valid_utf8(std::string_view s) {
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t len;
        std::uint32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            // The lead byte gives the length and the top bits of the code point; each continuation
            // byte adds six more. E2 82 AC goes 0x2, 0x82, 0x20AC.
            len = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + len > n)
            return false;
        for (std::size_t k = 1; k < len; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Refuses encodings longer than needed (C0 AF would give 0x2F), surrogates, and values
        // past the Unicode range (F4 90 80 80 gives 0x110000).
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
            cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        i += len;
    }
    return true;
}

std::string text_member(const nlohmann::json& value, const char* key) {
    if (!value.is_object())
        return {};
    auto it = value.find(key);
    return it != value.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace kev::json
