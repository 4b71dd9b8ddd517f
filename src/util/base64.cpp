/*
 * Converts bytes to base64 text and back for two alphabets that differ in their last two
 * characters. Encoding sizes the output string first and then writes straight into it, so
 * encoded_size and encode_into must agree on the length for each input size and padding choice.
 * Decoding strips the padding where the format has it, then feeds the characters through a lookup
 * table into a bit accumulator.
 */
#include "util/base64.h"

#include <array>

namespace kev::base64 {

namespace {

constexpr char STD_ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char URL_ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Writes the text of `in` at out, which has room for all of it; gives its length.
std::size_t encode_into(char* out, std::string_view in, const char* alphabet, bool pad) {
    char* p = out;
    std::size_t i = 0;
    for (; i + 3 <= in.size(); i += 3) {
        // Three bytes form one 24-bit number, cut into four 6-bit indexes: "Man" is 0x4D616E,
        // giving 19, 22, 5, 46 and so "TWFu". The casts to unsigned char keep bytes above 127 from
        // sign-extending over their neighbours.
        const std::uint32_t v = (static_cast<unsigned char>(in[i]) << 16) |
                                (static_cast<unsigned char>(in[i + 1]) << 8) |
                                static_cast<unsigned char>(in[i + 2]);
        p[0] = alphabet[(v >> 18) & 63];
        p[1] = alphabet[(v >> 12) & 63];
        p[2] = alphabet[(v >> 6) & 63];
        p[3] = alphabet[v & 63];
        p += 4;
    }
    const std::size_t rest = in.size() - i;
    if (rest == 1) {
        const std::uint32_t v = static_cast<unsigned char>(in[i]) << 16;
        *p++ = alphabet[(v >> 18) & 63];
        *p++ = alphabet[(v >> 12) & 63];
        if (pad) {
            *p++ = '=';
            *p++ = '=';
        }
    } else if (rest == 2) {
        const std::uint32_t v = (static_cast<unsigned char>(in[i]) << 16) |
                                (static_cast<unsigned char>(in[i + 1]) << 8);
        *p++ = alphabet[(v >> 18) & 63];
        *p++ = alphabet[(v >> 12) & 63];
        *p++ = alphabet[(v >> 6) & 63];
        if (pad)
            *p++ = '=';
    }
    return static_cast<std::size_t>(p - out);
}

std::size_t encoded_size(std::size_t n, bool pad) {
    // Four bytes take 8 characters padded, (4 + 2) / 3 * 4, and 6 unpadded: 4 for the full group
    // plus 1 + 1 for the byte left over.
    return pad ? (n + 2) / 3 * 4 : n / 3 * 4 + (n % 3 == 0 ? 0 : n % 3 + 1);
}

void append_with(std::string& out, std::string_view in, const char* alphabet, bool pad) {
    const std::size_t at = out.size();
    out.resize(at + encoded_size(in.size(), pad));
    encode_into(out.data() + at, in, alphabet, pad);
}

std::string encode_with(std::string_view in, const char* alphabet, bool pad) {
    std::string out;
    append_with(out, in, alphabet, pad);
    return out;
}

std::array<int, 256> table_of(const char* alphabet) {
    std::array<int, 256> t{};
    // -1 marks characters outside the alphabet; 0 cannot, being the value of "A".
    t.fill(-1);
    for (int i = 0; i < 64; ++i)
        t[static_cast<unsigned char>(alphabet[i])] = i;
    return t;
}

// data: the characters without padding.
Result<std::string> decode_groups(std::string_view data, const std::array<int, 256>& t) {
    // One character left over carries only 6 bits, too few for a byte.
    if (data.size() % 4 == 1)
        return fail("base64: bad length");
    std::string out;
    out.reserve(data.size() / 4 * 3 + 2);
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : data) {
        const int v = t[static_cast<unsigned char>(c)];
        if (v < 0)
            return fail("base64: invalid character");
        // Older bits fall off the top of the unsigned accumulator; at most 12 bits, 6 waiting and
        // 6 new, still matter.
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    // Keeps one spelling per byte string: "TQ" leaves four zero bits after "M", while "TR" leaves
    // 0001 and is refused.
    if (bits > 0 && (acc & ((1u << bits) - 1)) != 0)
        return fail("base64: non-zero trailing bits");
    return out;
}

}  // namespace

std::string encode(std::string_view bytes) {
    return encode_with(bytes, STD_ALPHABET, true);
}
void encode_append(std::string& out, std::string_view bytes) {
    append_with(out, bytes, STD_ALPHABET, true);
}
std::string encode_url(std::string_view bytes) {
    return encode_with(bytes, URL_ALPHABET, false);
}

Result<std::string> decode(std::string_view text) {
    static const auto t = table_of(STD_ALPHABET);
    if (text.size() % 4 != 0)
        return fail("base64: bad length");
    std::size_t pad = 0;
    // Strips at most two "="; a third one, or one in the middle, reaches decode_groups and fails
    // as an invalid character.
    while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=')
        ++pad;
    return decode_groups(text.substr(0, text.size() - pad), t);
}

Result<std::string> decode_url(std::string_view text) {
    static const auto t = table_of(URL_ALPHABET);
    return decode_groups(text, t);
}

}  // namespace kev::base64
