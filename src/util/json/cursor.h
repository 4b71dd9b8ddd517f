// The lowest step of the strict record reader: a position in the text, white space, punctuation,
// nesting depth and strings (well-formed UTF-8 with the JSON escapes).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "util/json/document.h"
#include "util/json/pieces.h"

namespace kev::json::record_reader {

class JsonCursor {
  protected:
    explicit JsonCursor(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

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

    const char* p_;
    const char* end_;
    std::size_t depth_ = 0;
    std::string scratch_;  // a key that holds escapes, decoded
};

}  // namespace kev::json::record_reader
