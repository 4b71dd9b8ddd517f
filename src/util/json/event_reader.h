// One JSON text read from a stream in pieces, its events handed to a handler as they come: the
// reader of the large replies (the service's catalog runs to hundreds of megabytes). It takes
// and refuses the texts the JSON library's event parser takes and refuses, and gives the same
// events, at several times its speed (that parser keeps a copy of every byte it reads for its
// error messages); unlike that parser it takes no NUL byte for the end of the text: only JSON
// white space may follow the value.
//
// The handler has null(), boolean(b), number_integer(i), number_unsigned(u),
// number_float(d, text), string(s), key(s), start_object(n), end_object(), start_array(n),
// end_array() (each returning whether to go on) and syntax_error(offset, what).
#pragma once

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <streambuf>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "util/json/pieces.h"

namespace kev::json {

template <class Handler>
class JsonEventReader {
  public:
    // block: the most read from the stream at a time.
    JsonEventReader(std::streambuf& in, Handler& handler, std::size_t block = 64 * 1024)
        : in_(in), h_(handler), buf_(block == 0 ? 1 : block) {
        p_ = end_ = buf_.data();
    }

    // False when the text is not one JSON value (after syntax_error) or the handler stopped.
    bool run() {
        bool need_value = true;
        for (;;) {
            if (need_value) {
                skip_ws();
                const int c = peek();
                if (c == '{' || c == '[') {
                    ++p_;
                    const bool object = c == '{';
                    if (!(object ? h_.start_object(std::size_t(-1))
                                 : h_.start_array(std::size_t(-1))))
                        return false;
                    skip_ws();
                    if (peek() == (object ? '}' : ']')) {
                        ++p_;
                        if (!(object ? h_.end_object() : h_.end_array()))
                            return false;
                        need_value = false;
                    } else {
                        if (object && !member_key())
                            return false;
                        open_.push_back(object);
                        continue;
                    }
                } else if (!scalar(c)) {
                    return false;
                }
                need_value = false;
            }
            if (open_.empty())
                break;
            skip_ws();
            const int c = peek();
            const bool object = open_.back();
            if (c == ',') {
                ++p_;
                if (object && !member_key())
                    return false;
                need_value = true;
            } else if (c == (object ? '}' : ']')) {
                ++p_;
                open_.pop_back();
                if (!(object ? h_.end_object() : h_.end_array()))
                    return false;
            } else {
                return error(object ? "expected ',' or '}'" : "expected ',' or ']'");
            }
        }
        // Only white space may follow: a NUL byte does not end the text (the JSON library's
        // parser takes it for the end, and a reply cut by one read as whole).
        skip_ws();
        return peek() < 0 || error("expected the end of the text");
    }

  private:
    // The next byte, without taking it; -1 at the end of the stream.
    int peek() {
        if (p_ == end_ && !refill())
            return -1;
        return static_cast<unsigned char>(*p_);
    }
    int get() {
        const int c = peek();
        if (c >= 0)
            ++p_;
        return c;
    }
    bool refill() {
        if (at_end_)
            return false;
        read_before_ += std::size_t(end_ - buf_.data());
        p_ = end_ = buf_.data();
        // What the stream holds already, or at least one byte once it comes.
        if (in_.sgetc() == std::streambuf::traits_type::eof()) {
            at_end_ = true;
            return false;
        }
        const std::streamsize ready = std::max<std::streamsize>(in_.in_avail(), 1);
        const std::streamsize n =
            in_.sgetn(buf_.data(), std::min<std::streamsize>(ready, std::streamsize(buf_.size())));
        if (n <= 0) {
            at_end_ = true;
            return false;
        }
        end_ = buf_.data() + n;
        return true;
    }
    void skip_ws() {
        for (;;) {
            while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t'))
                ++p_;
            if (p_ != end_ || !refill())
                return;
        }
    }
    bool error(const char* what) {
        h_.syntax_error(read_before_ + std::size_t(p_ - buf_.data()), what);
        return false;
    }

    // A member's key and the colon after it.
    bool member_key() {
        skip_ws();
        if (peek() != '"')
            return error("expected a member name");
        if (!string_text(text_))
            return false;
        if (!h_.key(text_))
            return false;
        skip_ws();
        if (get() != ':')
            return error("expected ':'");
        return true;
    }

    bool scalar(int c) {
        switch (c) {
            case '"':
                return string_text(text_) && h_.string(text_);
            case 't':
                return literal("true") && h_.boolean(true);
            case 'f':
                return literal("false") && h_.boolean(false);
            case 'n':
                return literal("null") && h_.null();
            default:
                if (c == '-' || (c >= '0' && c <= '9'))
                    return number();
                return error(c < 0 ? "unexpected end of the text" : "expected a value");
        }
    }

    bool literal(std::string_view word) {
        for (char w : word) {
            if (get() != static_cast<unsigned char>(w))
                return error("invalid literal");
        }
        return true;
    }

    static bool digit(int c) { return c >= '0' && c <= '9'; }
    void take_digits() {
        while (digit(peek()))
            number_ += char(get());
    }

    // The grammar and the kinds of the library: a whole number that fits its type is an
    // integer (negative) or unsigned one, any other a floating-point one, which must be finite.
    bool number() {
        number_.clear();
        if (peek() == '-')
            number_ += char(get());
        if (peek() == '0')
            number_ += char(get());
        else if (digit(peek()))
            take_digits();
        else
            return error("invalid number");
        bool whole = true;
        if (peek() == '.') {
            number_ += char(get());
            if (!digit(peek()))
                return error("invalid number");
            take_digits();
            whole = false;
        }
        if (peek() == 'e' || peek() == 'E') {
            number_ += char(get());
            if (peek() == '+' || peek() == '-')
                number_ += char(get());
            if (!digit(peek()))
                return error("invalid number");
            take_digits();
            whole = false;
        }
        const char* first = number_.data();
        const char* last = first + number_.size();
        if (whole && number_[0] == '-') {
            std::int64_t i = 0;
            if (std::from_chars(first, last, i).ec == std::errc())
                return h_.number_integer(i);
        } else if (whole) {
            std::uint64_t u = 0;
            if (std::from_chars(first, last, u).ec == std::errc())
                return h_.number_unsigned(u);
        }
        if (!json_number_finite(number_))
            return error("number overflow");
        double d = 0;
        // An underflow leaves d as it was; the library reads it as a zero of the number's sign,
        // which a text written from the value keeps ("-0.0").
        if (std::from_chars(first, last, d).ec == std::errc::result_out_of_range)
            d = number_[0] == '-' ? -0.0 : 0.0;
        return h_.number_float(d, number_);
    }

    // The string at p_ (its opening quote) into out, escapes decoded; well-formed UTF-8 only.
    bool string_text(std::string& out) {
        out.clear();
        ++p_;
        for (;;) {
            const char* run = p_;
            while (run != end_) {
                const auto c = static_cast<unsigned char>(*run);
                if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80)
                    break;
                ++run;
            }
            out.append(p_, run);
            p_ = run;
            const int c = get();
            if (c == '"')
                return true;
            if (c < 0)
                return error("unexpected end of the text in a string");
            if (c < 0x20)
                return error("control character in a string");
            if (c == '\\') {
                if (!escape(out))
                    return false;
            } else if (c < 0x80) {  // the run stopped at the end of a piece
                out += char(c);
            } else if (!utf8_sequence(c, out)) {
                return error("invalid UTF-8 in a string");
            }
        }
    }

    bool utf8_sequence(int lead, std::string& out) {
        int more = 0;
        int low = 0x80, high = 0xBF;  // the range of the byte after the lead
        if (lead >= 0xC2 && lead <= 0xDF) {
            more = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            more = 2;
            if (lead == 0xE0)
                low = 0xA0;
            else if (lead == 0xED)
                high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            more = 3;
            if (lead == 0xF0)
                low = 0x90;
            else if (lead == 0xF4)
                high = 0x8F;
        } else {
            return false;
        }
        out += char(lead);
        for (int i = 0; i < more; ++i) {
            const int c = get();
            if (c < (i == 0 ? low : 0x80) || c > (i == 0 ? high : 0xBF))
                return false;
            out += char(c);
        }
        return true;
    }

    int hex4() {
        int value = 0;
        for (int i = 0; i < 4; ++i) {
            const int c = get();
            int d;
            if (c >= '0' && c <= '9')
                d = c - '0';
            else if (c >= 'a' && c <= 'f')
                d = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                d = c - 'A' + 10;
            else
                return -1;
            value = value * 16 + d;
        }
        return value;
    }

    bool escape(std::string& out) {
        const int c = get();
        switch (c) {
            case '"':
            case '\\':
            case '/':
                out += char(c);
                return true;
            case 'b':
                out += '\b';
                return true;
            case 'f':
                out += '\f';
                return true;
            case 'n':
                out += '\n';
                return true;
            case 'r':
                out += '\r';
                return true;
            case 't':
                out += '\t';
                return true;
            case 'u':
                break;
            default:
                return error("invalid escape in a string");
        }
        std::uint32_t cp = 0;
        const int first = hex4();
        if (first < 0)
            return error("invalid \\u escape");
        cp = std::uint32_t(first);
        if (cp >= 0xDC00 && cp <= 0xDFFF)
            return error("unpaired surrogate");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (get() != '\\' || get() != 'u')
                return error("unpaired surrogate");
            const int second = hex4();
            if (second < 0xDC00 || second > 0xDFFF)
                return error("unpaired surrogate");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (std::uint32_t(second) - 0xDC00);
        }
        append_utf8(out, cp);
        return true;
    }

    std::streambuf& in_;
    Handler& h_;
    std::vector<char> buf_;
    const char* p_ = nullptr;
    const char* end_ = nullptr;
    std::size_t read_before_ = 0;
    bool at_end_ = false;
    // Whether each open value is an object (else an array), innermost last.
    std::vector<bool> open_;
    std::string text_;
    std::string number_;
};

}  // namespace kev::json
