// The middle step of the strict record reader: numbers (whole numbers that fit 64 bits are read,
// the rest only checked) and any value checked and passed over.
#pragma once

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <string_view>
#include <system_error>
#include <vector>

#include "util/json/cursor.h"
#include "util/json/pieces.h"

namespace kev::json::record_reader {

class JsonScanner : public JsonCursor {
  protected:
    using JsonCursor::JsonCursor;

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
        return json_number_finite(text) ? Number::Fraction : Number::Overflow;
    }

    // One digit or more at p_, passed over; false when none stands there.
    bool skip_digits() {
        if (p_ == end_ || !is_digit(*p_))
            return false;
        while (p_ != end_ && is_digit(*p_))
            ++p_;
        return true;
    }

    template <class T>
    bool whole(T& out) {
        std::uint64_t v = 0;
        if (number(v) != Number::Unsigned || v > std::numeric_limits<T>::max())
            return false;
        out = static_cast<T>(v);
        return true;
    }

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
};

}  // namespace kev::json::record_reader
