/*
 * Turns bytes into base64 text and back, three bytes to four characters through one 24-bit value.
 * The decoder's reverse table is built at compile time from the encoder's alphabet, so the two
 * cannot disagree.
 */
#include "ops/files/base64.h"

#include <array>
#include <cstdint>

namespace kev::ops::files {

namespace {

constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> make_decode_table() {
    std::array<std::int8_t, 256> table{};
    for (auto& v : table) {
        // Zero is the value of 'A', so characters outside the alphabet need -1 to stand out.
        v = -1;
    }
    for (int i = 0; i < 64; ++i) {
        table[static_cast<unsigned char>(ALPHABET[i])] = static_cast<std::int8_t>(i);
    }
    return table;
}

constexpr auto DECODE = make_decode_table();

}  // namespace

std::string base64_encode(std::string_view bytes) {
    std::string out;
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // The casts keep bytes above 0x7F from being sign-extended over the other bits where char
        // is signed.
        const std::uint32_t v = (static_cast<unsigned char>(bytes[i]) << 16) |
                                (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                                static_cast<unsigned char>(bytes[i + 2]);
        out.push_back(ALPHABET[(v >> 18) & 63]);
        out.push_back(ALPHABET[(v >> 12) & 63]);
        out.push_back(ALPHABET[(v >> 6) & 63]);
        out.push_back(ALPHABET[v & 63]);
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        // One byte left, "M" (0x4D), gives v = 0x4D0000 and the text "TQ=="; two, "Ma", give
        // "TWE=".
        std::uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
        if (rest == 2) {
            v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        }
        out.push_back(ALPHABET[(v >> 18) & 63]);
        out.push_back(ALPHABET[(v >> 12) & 63]);
        out.push_back(rest == 2 ? ALPHABET[(v >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}

std::optional<std::string> base64_decode_strict(std::string_view text) {
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    std::size_t pad = 0;
    if (!text.empty() && text.back() == '=') {
        pad = (text.size() >= 2 && text[text.size() - 2] == '=') ? 2 : 1;
    }
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        const std::size_t pad_here = last ? pad : 0;
        std::uint32_t v = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            std::int8_t d = 0;
            if (j >= 4 - pad_here) {
                d = 0;
            } else {
                // '=' has no value in the table, so padding outside the counted end fails here, as
                // in "TQ==TQ==" or "A===".
                d = DECODE[static_cast<unsigned char>(text[i + j])];
                if (d < 0) {
                    return std::nullopt;
                }
            }
            v = (v << 6) | static_cast<std::uint32_t>(d);
        }
        // "TQ==" gives v = 0x4D0000 and passes; "TR==" gives 0x4D1000, whose low 16 bits are not
        // zero, and is refused, so each byte string has one accepted text.
        if ((pad_here == 2 && (v & 0xFFFF) != 0) || (pad_here == 1 && (v & 0xFF) != 0)) {
            return std::nullopt;  // bits beyond the data must be zero
        }
        out.push_back(static_cast<char>((v >> 16) & 0xFF));
        if (pad_here < 2) {
            out.push_back(static_cast<char>((v >> 8) & 0xFF));
        }
        if (pad_here < 1) {
            out.push_back(static_cast<char>(v & 0xFF));
        }
    }
    return out;
}

}  // namespace kev::ops::files
