/*
 * Builds indented JSON text in out_ as the caller announces keys, values and brackets, with stack_
 * holding one level per open container to decide commas and indentation. In comparing mode the
 * same text is checked piece by piece against expected_ and dropped, so out_ stays a small buffer.
 * Opens and closes must be paired by the caller, and a key comes before its value; neither is
 * checked here.
 */
#include "util/json/pretty_writer.h"

#include <charconv>
#include <cstdint>
#include <cstring>

namespace kev::json {

namespace {

// Whether any of the eight bytes of word needs an escape: below 0x20, '"' or '\\' (each test
// exact for whether such a byte is there, whatever the others hold).
bool needs_escape(std::uint64_t word) {
    constexpr std::uint64_t ones = 0x0101010101010101u, highs = 0x8080808080808080u;
    // The xor below turns a byte equal to the sought sign into zero. Masking with ~v or ~word
    // leaves out bytes of 0x80 and above, so raw UTF-8 passes: 0x1F - 0x20 gives 0xFF and counts,
    // 0xD0 does not.
    const auto has_zero = [&](std::uint64_t v) { return ((v - ones) & ~v & highs) != 0; };
    const bool below_space = ((word - ones * 0x20) & ~word & highs) != 0;
    return below_space || has_zero(word ^ (ones * '"')) || has_zero(word ^ (ones * '\\'));
}

void append_escape(std::string& out, unsigned char c) {
    static constexpr char HEX[] = "0123456789abcdef";
    switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += "\\u00";
            out += HEX[c >> 4];
            out += HEX[c & 15];
    }
}

}  // namespace

void append_quoted(std::string& out, std::string_view text) {
    out += '"';
    std::size_t run = 0;  // start of the bytes not yet appended, which stand for themselves
    std::size_t i = 0;
    while (i < text.size()) {
        // Eight bytes at a time where none needs an escape: the journal and the records are
        // hex digests and names, written for every photo of a catalog at each pull.
        if (i + 8 <= text.size()) {
            std::uint64_t word;
            std::memcpy(&word, text.data() + i, 8);
            if (!needs_escape(word)) {
                i += 8;
                continue;
            }
        }
        const auto c = static_cast<unsigned char>(text[i]);
        ++i;
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        // i is already past the sign, hence the - 1: for a"b the quote leaves i at 2, and one
        // byte, a, is copied.
        out.append(text.data() + run, i - 1 - run);
        run = i;
        append_escape(out, c);
    }
    out.append(text.data() + run, text.size() - run);
    out += '"';
}

void PrettyWriter::compare_now() {
    if (!differs_) {
        // compared_ never exceeds expected_.size(), so the subtraction cannot wrap.
        if (out_.size() > expected_.size() - compared_ ||
            expected_.compare(compared_, out_.size(), out_) != 0)
            differs_ = true;
        else
            compared_ += out_.size();
    }
    // Dropped after a mismatch too, which keeps the buffer small to the end.
    out_.clear();
}

bool PrettyWriter::matches() {
    compare_now();
    // The size test catches expected bytes left over: {} against {} and a line feed stops at 2 of
    // 3.
    return !differs_ && compared_ == expected_.size();
}

void PrettyWriter::line_break(std::size_t depth) {
    out_ += '\n';
    out_.append(depth * 2, ' ');
}

void PrettyWriter::before_value() {
    // key() has already written the comma and the indentation.
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (stack_.empty())
        return;
    Level& level = stack_.back();
    if (!level.empty)
        out_ += ',';
    level.empty = false;
    line_break(stack_.size());
}

void PrettyWriter::key(std::string_view name) {
    Level& level = stack_.back();
    if (!level.empty)
        out_ += ',';
    level.empty = false;
    line_break(stack_.size());
    append_quoted(out_, name);
    out_ += ": ";
    after_key_ = true;
    compare_when_full();
}

void PrettyWriter::open(char bracket) {
    // Must precede the push, so that the bracket is indented as an element of the parent.
    before_value();
    out_ += bracket;
    stack_.push_back(Level{bracket == '{' ? '}' : ']'});
}

void PrettyWriter::close(char bracket) {
    const bool empty = stack_.back().empty;
    // Popped first, so that the closing bracket lines up with the parent's depth.
    stack_.pop_back();
    if (!empty)
        line_break(stack_.size());
    out_ += bracket;
    compare_when_full();
}

void PrettyWriter::string(std::string_view text) {
    before_value();
    append_quoted(out_, text);
    compare_when_full();
}

void PrettyWriter::number(std::uint64_t value) {
    before_value();
    // The largest value has 20 digits, so to_chars cannot run out of room.
    char buf[24];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    (void)ec;
    out_.append(buf, end);
}

void PrettyWriter::null() {
    before_value();
    out_ += "null";
}

}  // namespace kev::json
