// The base64 step of a result text: characters to gzip data, by groups of four where it can.
#include <array>
#include <cstdint>

#include "ops/layouts/result_unpack.h"

namespace kev::ops::layouts {

namespace {

int base64_value(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// A group of four characters decodes with one lookup per character: each table holds the
// character's six bits already in place, and a bit above the 24 of the group for anything
// that is not a plain base64 character (padding included).
struct GroupTables {
    std::array<std::uint32_t, 256> at[4];
    GroupTables() {
        for (int c = 0; c < 256; ++c) {
            const int v = base64_value(static_cast<char>(c));
            for (int k = 0; k < 4; ++k)
                at[k][static_cast<std::size_t>(c)] =
                    v < 0 ? 0x1000000u : static_cast<std::uint32_t>(v) << (18 - 6 * k);
        }
    }
};
const GroupTables& group_tables() {
    static const GroupTables tables;
    return tables;
}

}  // namespace

void ResultEntryWriter::put_slow(char c, unsigned char*& out) {
    if (failed_)
        return;
    if (c == '=') {
        if (quad_len_ < 2) {
            fail(NOT_BASE64);
            return;
        }
        ++padding_;
        quad_[quad_len_++] = 0;
    } else {
        const int v = base64_value(c);
        if (v < 0 || padding_ > 0) {
            fail(NOT_BASE64);
            return;
        }
        quad_[quad_len_++] = static_cast<std::uint8_t>(v);
    }
    if (quad_len_ < 4)
        return;
    const unsigned bits = (unsigned{quad_[0]} << 18) | (unsigned{quad_[1]} << 12) |
                          (unsigned{quad_[2]} << 6) | quad_[3];
    quad_len_ = 0;
    const unsigned char bytes[3] = {static_cast<unsigned char>(bits >> 16),
                                    static_cast<unsigned char>((bits >> 8) & 0xFF),
                                    static_cast<unsigned char>(bits & 0xFF)};
    for (int k = 0; k < 3 - padding_; ++k)
        *out++ = bytes[k];
}

// Whole groups are decoded in one pass; a group split between blocks, the padding and a fault
// go one character at a time. Returns the number of bytes written to out.
std::size_t ResultEntryWriter::decode(std::string_view text, unsigned char* const start) {
    const auto& t = group_tables().at;
    unsigned char* out = start;
    const char* p = text.data();
    std::size_t n = text.size();
    while (n > 0 && (quad_len_ != 0 || padding_ > 0) && !failed_) {
        put_slow(*p++, out);
        --n;
    }
    const auto* in = reinterpret_cast<const unsigned char*>(p);
    while (n >= 4) {
        const std::uint32_t bits = t[0][in[0]] | t[1][in[1]] | t[2][in[2]] | t[3][in[3]];
        if (bits >> 24)
            break;
        out[0] = static_cast<unsigned char>(bits >> 16);
        out[1] = static_cast<unsigned char>(bits >> 8);
        out[2] = static_cast<unsigned char>(bits);
        out += 3;
        in += 4;
        n -= 4;
    }
    p = reinterpret_cast<const char*>(in);
    for (; n > 0 && !failed_; --n)
        put_slow(*p++, out);
    return static_cast<std::size_t>(out - start);
}

}  // namespace kev::ops::layouts
