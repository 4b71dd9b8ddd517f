// The strict reader of the catalog's own files, straight from the bytes into the records (the
// files reach tens of megabytes, and a general JSON reader spent most of a pull on them).
// Exactly one JSON text with only blank, tab, CR and LF around it; no byte-order mark; strings
// well-formed UTF-8 with the JSON escapes; nesting no deeper than kev::json::MAX_DEPTH. A record
// is an object (keys matched exactly, unknown keys skipped with their values, any key twice
// refusing the file) or an array of its field values in declared order (missing tail values
// take their defaults, a surplus value refuses the file); inside a map of records a later key
// wins. Internal to the catalog's codecs.
#pragma once

#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <vector>

#include "ops/catalog/record_io.h"
#include "util/json.h"

namespace kev::ops::catalog::record_reader {

class Reader {
  public:
    explicit Reader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

    template <class R>
    bool document(R& out) {
        skip_ws();
        if (!record(out))
            return false;
        skip_ws();
        return p_ == end_;
    }

  private:
    static bool is_digit(char c) { return c >= '0' && c <= '9'; }

    void skip_ws() {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t'))
            ++p_;
    }
    // Skips white space, then takes c when it comes next.
    bool take(char c) {
        skip_ws();
        if (p_ != end_ && *p_ == c) {
            ++p_;
            return true;
        }
        return false;
    }
    bool peek(char c) {
        skip_ws();
        return p_ != end_ && *p_ == c;
    }
    bool literal(std::string_view word) {
        if (std::size_t(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0)
            return false;
        p_ += word.size();
        return true;
    }
    bool enter() {
        ++p_;
        return ++depth_ <= kev::json::MAX_DEPTH;
    }
    void leave() { --depth_; }

    // After a member or an element: true with more set when a comma follows, with more
    // cleared when the closing bracket does.
    bool next(char close, bool& more) {
        skip_ws();
        if (p_ == end_)
            return false;
        if (*p_ == ',') {
            ++p_;
            more = true;
            return true;
        }
        if (*p_ == close) {
            ++p_;
            leave();
            more = false;
            return true;
        }
        return false;
    }

    // --- strings ----------------------------------------------------------------------

    // Length of the well-formed UTF-8 sequence of two or more bytes at p_, 0 when it is not.
    std::size_t utf8_sequence() const {
        const auto at = [&](std::size_t i) {
            return p_ + i < end_ ? static_cast<unsigned char>(p_[i]) : 0u;
        };
        const unsigned c = at(0);
        const auto cont = [&](std::size_t i, unsigned lo = 0x80, unsigned hi = 0xBF) {
            const unsigned b = at(i);
            return b >= lo && b <= hi;
        };
        if (c >= 0xC2 && c <= 0xDF)
            return cont(1) ? 2 : 0;
        if (c == 0xE0)
            return cont(1, 0xA0) && cont(2) ? 3 : 0;
        if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF)
            return cont(1) && cont(2) ? 3 : 0;
        if (c == 0xED)
            return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
        if (c == 0xF0)
            return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
        if (c >= 0xF1 && c <= 0xF3)
            return cont(1) && cont(2) && cont(3) ? 4 : 0;
        if (c == 0xF4)
            return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
        return 0;
    }

    // Moves p_ over bytes that stand for themselves (printable ASCII but the quote and the
    // backslash, and well-formed UTF-8); stops at anything else.
    void plain_run() {
        constexpr std::uint64_t ONES = 0x0101010101010101ull;
        constexpr std::uint64_t HIGH = 0x8080808080808080ull;
        for (;;) {
            // Eight bytes at a time while none is a control byte, '"', '\' or non-ASCII.
            while (end_ - p_ >= 8) {
                std::uint64_t w;
                std::memcpy(&w, p_, 8);
                const std::uint64_t low = (w - ONES * 0x20) & ~w;
                const std::uint64_t q = w ^ (ONES * '"');
                const std::uint64_t b = w ^ (ONES * '\\');
                const std::uint64_t special =
                    (low | ((q - ONES) & ~q) | ((b - ONES) & ~b) | w) & HIGH;
                if (special != 0)
                    break;
                p_ += 8;
            }
            if (p_ == end_)
                return;
            const auto c = static_cast<unsigned char>(*p_);
            if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
                ++p_;
            } else if (c >= 0x80) {
                const std::size_t n = utf8_sequence();
                if (n == 0)
                    return;
                p_ += n;
            } else {
                return;
            }
        }
    }

    bool hex4(std::uint32_t& out) {
        if (end_ - p_ < 4)
            return false;
        out = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = *p_++;
            std::uint32_t d;
            if (c >= '0' && c <= '9')
                d = std::uint32_t(c - '0');
            else if (c >= 'a' && c <= 'f')
                d = std::uint32_t(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                d = std::uint32_t(c - 'A' + 10);
            else
                return false;
            out = out << 4 | d;
        }
        return true;
    }

    static void append_utf8(std::string& out, std::uint32_t cp) {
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

    // The escape after a backslash (p_ just past it), appended to out when out is given.
    bool escape(std::string* out) {
        if (p_ == end_)
            return false;
        const char c = *p_++;
        char plain;
        switch (c) {
            case '"':
            case '\\':
            case '/':
                plain = c;
                break;
            case 'b':
                plain = '\b';
                break;
            case 'f':
                plain = '\f';
                break;
            case 'n':
                plain = '\n';
                break;
            case 'r':
                plain = '\r';
                break;
            case 't':
                plain = '\t';
                break;
            case 'u': {
                std::uint32_t cp = 0;
                if (!hex4(cp))
                    return false;
                if (cp >= 0xDC00 && cp <= 0xDFFF)
                    return false;  // a low surrogate with no high one before it
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    std::uint32_t low = 0;
                    if (!literal("\\u") || !hex4(low) || low < 0xDC00 || low > 0xDFFF)
                        return false;
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                }
                if (out != nullptr)
                    append_utf8(*out, cp);
                return true;
            }
            default:
                return false;
        }
        if (out != nullptr)
            *out += plain;
        return true;
    }

    // A string (p_ at its opening quote): its text into out, or only checked when out is null.
    bool string(std::string* out) {
        ++p_;
        const char* start = p_;
        plain_run();
        if (p_ != end_ && *p_ == '"') {
            if (out != nullptr)
                out->assign(start, p_);
            ++p_;
            return true;
        }
        if (out != nullptr)
            out->assign(start, p_);
        for (;;) {
            if (p_ == end_ || *p_ != '\\')
                return false;  // the end, a control byte or a broken UTF-8 sequence
            ++p_;
            if (!escape(out))
                return false;
            start = p_;
            plain_run();
            if (out != nullptr)
                out->append(start, p_);
            if (p_ != end_ && *p_ == '"') {
                ++p_;
                return true;
            }
        }
    }

    // A key (p_ at its quote): a view of the input when it holds no escape, else its text in
    // scratch_.
    bool key(std::string_view& out) {
        const char* start = p_ + 1;
        const char* save = p_;
        ++p_;
        plain_run();
        if (p_ != end_ && *p_ == '"') {
            out = std::string_view(start, std::size_t(p_ - start));
            ++p_;
            return true;
        }
        p_ = save;
        if (!string(&scratch_))
            return false;
        out = scratch_;
        return true;
    }

    // Then white space, a colon and white space.
    bool member_key(std::string_view& out) {
        if (!peek('"') || !key(out))
            return false;
        return take(':');
    }

    // --- numbers ----------------------------------------------------------------------

    enum class Number { Unsigned, Negative, Fraction, Overflow, Bad };

    // A JSON number at p_. Unsigned: a whole number that fits 64 bits (also "-0"), in value.
    Number number(std::uint64_t& value) {
        const char* start = p_;
        const bool minus = p_ != end_ && *p_ == '-';
        if (minus)
            ++p_;
        if (p_ == end_ || !is_digit(*p_))
            return Number::Bad;
        bool wraps = false;
        value = 0;
        if (*p_ == '0') {
            ++p_;
        } else {
            while (p_ != end_ && is_digit(*p_)) {
                const auto d = std::uint64_t(*p_ - '0');
                if (value > (std::numeric_limits<std::uint64_t>::max() - d) / 10)
                    wraps = true;
                value = value * 10 + d;
                ++p_;
            }
        }
        bool fraction = false;
        if (p_ != end_ && *p_ == '.') {
            ++p_;
            if (!skip_digits())
                return Number::Bad;
            fraction = true;
        }
        if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
            ++p_;
            if (p_ != end_ && (*p_ == '+' || *p_ == '-'))
                ++p_;
            if (!skip_digits())
                return Number::Bad;
            fraction = true;
        }
        const std::string_view text(start, std::size_t(p_ - start));
        if (!fraction && !wraps) {
            if (!minus)
                return Number::Unsigned;
            if (value == 0)
                return Number::Unsigned;  // "-0" reads as the whole number 0
            // A negative whole number beyond 64 signed bits is read as a floating-point one.
            if (value <= std::uint64_t(std::numeric_limits<std::int64_t>::max()) + 1)
                return Number::Negative;
        }
        return finite(text) ? Number::Fraction : Number::Overflow;
    }

    // One digit or more at p_, passed over; false when none stands there.
    bool skip_digits() {
        if (p_ == end_ || !is_digit(*p_))
            return false;
        while (p_ != end_ && is_digit(*p_))
            ++p_;
        return true;
    }

    // Whether a well-formed number reads as a finite double (one too small becomes zero).
    static bool finite(std::string_view text) {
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
        for (; i < text.size() && is_digit(text[i]); ++i) {
            if (significant)
                ++place;
            else if (text[i] != '0')
                significant = true, place = 1;
        }
        if (i < text.size() && text[i] == '.') {
            for (++i; i < text.size() && is_digit(text[i]); ++i) {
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

    template <class T>
    bool whole(T& out) {
        std::uint64_t v = 0;
        if (number(v) != Number::Unsigned || v > std::numeric_limits<T>::max())
            return false;
        out = static_cast<T>(v);
        return true;
    }

    // --- values -----------------------------------------------------------------------

    // Any JSON value, checked and dropped; duplicate keys inside it do not matter.
    bool skip_value() {
        // Closing brackets still to come, innermost last.
        std::vector<char> open;
        for (;;) {
            skip_ws();
            if (p_ == end_)
                return false;
            const char c = *p_;
            bool container = false;
            if (c == '{' || c == '[') {
                if (!enter())
                    return false;
                const char close = c == '{' ? '}' : ']';
                if (peek(close)) {
                    ++p_;
                    leave();
                } else {
                    open.push_back(close);
                    container = true;
                }
            } else if (c == '"') {
                if (!string(nullptr))
                    return false;
            } else if (c == 't') {
                if (!literal("true"))
                    return false;
            } else if (c == 'f') {
                if (!literal("false"))
                    return false;
            } else if (c == 'n') {
                if (!literal("null"))
                    return false;
            } else {
                std::uint64_t v = 0;
                const Number n = number(v);
                if (n == Number::Bad || n == Number::Overflow)
                    return false;
            }
            // After a value, or at the start of a container: its key, if it is an object.
            for (;;) {
                if (!container) {
                    if (open.empty())
                        return true;
                    bool more = false;
                    if (!next(open.back(), more))
                        return false;
                    if (!more) {
                        open.pop_back();
                        continue;
                    }
                }
                if (open.back() == '}') {
                    std::string_view k;
                    if (!member_key(k))
                        return false;
                }
                break;
            }
        }
    }

    template <class T>
    bool value(T& out) {
        skip_ws();
        if (p_ == end_)
            return false;
        if constexpr (std::is_same_v<T, std::string>) {
            return *p_ == '"' && string(&out);
        } else if constexpr (std::is_same_v<T, std::optional<std::uint64_t>>) {
            if (*p_ == 'n') {
                out.reset();
                return literal("null");
            }
            std::uint64_t v = 0;
            if (!whole(v))
                return false;
            out = v;
            return true;
        } else if constexpr (std::is_same_v<T, std::uint64_t> || std::is_same_v<T, std::uint32_t>) {
            return whole(out);
        } else if constexpr (record_io::is_vector<T>::value) {
            return list(out);
        } else if constexpr (record_io::is_string_map<T>::value) {
            return map(out);
        } else {
            return record(out);
        }
    }

    // The array or object at p_ (open is its bracket): element() reads each element (for an
    // object, its key too) and says whether it read; the separators and the closing bracket are
    // read here.
    template <class Element>
    bool elements(char open, char close, Element element) {
        if (*p_ != open || !enter())
            return false;
        if (take(close)) {
            leave();
            return true;
        }
        for (bool more = true; more;) {
            if (!element() || !next(close, more))
                return false;
        }
        return true;
    }

    template <class E>
    bool list(std::vector<E>& out) {
        out.clear();
        return elements('[', ']', [&] {
            out.emplace_back();
            return value(out.back());
        });
    }

    template <class E>
    bool map(std::map<std::string, E>& out) {
        out.clear();
        return elements('{', '}', [&] {
            std::string_view k;
            if (!member_key(k))
                return false;
            // The files hold their keys in order, so the place is mostly the end.
            typename std::map<std::string, E>::iterator slot;
            if (out.empty() || std::string_view(out.rbegin()->first) < k) {
                slot = out.emplace_hint(out.end(), std::string(k), E{});
            } else {
                slot = out.try_emplace(std::string(k)).first;
                slot->second = E{};  // a later entry under the same key replaces the earlier one
            }
            return value(slot->second);
        });
    }

    // Reads the value of the field whose name is key; found stays false for an unknown key.
    struct ByName {
        Reader& reader;
        std::string_view key;
        std::uint32_t& seen;
        bool found = false;
        bool ok = true;
        std::uint32_t index = 0;
        template <class T>
        void operator()(const char* name, T& field) {
            if (!found && key == name) {
                found = true;
                const std::uint32_t bit = 1u << index;
                ok = (seen & bit) == 0 && reader.value(field);
                seen |= bit;
            }
            ++index;
        }
    };

    // Reads the fields in declared order while the array has elements.
    struct InOrder {
        Reader& reader;
        bool more = true;
        bool ok = true;
        template <class T>
        void operator()(const char*, T& field) {
            if (ok && more)
                ok = reader.value(field) && reader.next(']', more);
        }
    };

    // out holds its defaults already (a fresh element, map slot or document).
    template <class R>
    bool record(R& out) {
        if (p_ == end_)
            return false;
        if (*p_ == '[') {
            if (!enter())
                return false;
            InOrder fields{*this};
            if (take(']')) {
                leave();
                fields.more = false;
            }
            visit_fields(fields, out);
            return fields.ok && !fields.more;  // more left: a surplus value
        }
        std::uint32_t seen = 0;
        std::vector<std::string> unknown;
        return elements('{', '}', [&] {
            std::string_view k;
            if (!member_key(k))
                return false;
            ByName field{*this, k, seen};
            visit_fields(field, out);
            if (!field.ok)
                return false;
            if (field.found)
                return true;
            for (const std::string& u : unknown) {
                if (u == k)
                    return false;
            }
            unknown.emplace_back(k);
            return skip_value();
        });
    }

    const char* p_;
    const char* end_;
    std::size_t depth_ = 0;
    std::string scratch_;  // a key that holds escapes, decoded
};

// Nothing unless text is exactly one record of type R under the rules above.
template <class R>
std::optional<R> decode(std::string_view text) {
    std::optional<R> out(std::in_place);
    Reader reader(text);
    if (!reader.document(*out))
        return std::nullopt;
    return out;
}

}  // namespace kev::ops::catalog::record_reader
