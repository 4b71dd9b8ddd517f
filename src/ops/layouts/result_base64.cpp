// The base64 step of a result text: characters to gzip data, by groups of four where it can.
#include <array>
#include <cstdint>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

#if defined(__x86_64__)
// 32 characters to 24 bytes at once (the vector method of Muła and Lemire) while they are all
// plain base64 characters; a chunk that holds anything else (padding included) is left to the
// groups of four. The table lookups took a tenth of the workers' time, this a fraction of it.
__attribute__((target("avx2"))) void decode_chunks(const unsigned char*& in, std::size_t& n,
                                                   unsigned char*& out) {
    const __m256i lut_lo =
        _mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A,
                         0x1B, 0x1B, 0x1B, 0x1A, 0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                         0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
    const __m256i lut_hi =
        _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10,
                         0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08,
                         0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
    const __m256i lut_roll =
        _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 19, 4,
                         -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m256i mask_2f = _mm256_set1_epi8(0x2F);
    const __m256i pack_pairs = _mm256_set1_epi32(0x01400140);
    const __m256i pack_quads = _mm256_set1_epi32(0x00011000);
    const __m256i order = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1,
                                           2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 0, 0);
    while (n >= 32) {
        __m256i str = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
        const __m256i hi_nibbles = _mm256_and_si256(_mm256_srli_epi32(str, 4), mask_2f);
        const __m256i lo_nibbles = _mm256_and_si256(str, mask_2f);
        const __m256i lo = _mm256_shuffle_epi8(lut_lo, lo_nibbles);
        const __m256i hi = _mm256_shuffle_epi8(lut_hi, hi_nibbles);
        if (!_mm256_testz_si256(lo, hi))
            return;
        const __m256i eq_2f = _mm256_cmpeq_epi8(str, mask_2f);
        str =
            _mm256_add_epi8(str, _mm256_shuffle_epi8(lut_roll, _mm256_add_epi8(eq_2f, hi_nibbles)));
        const __m256i pairs = _mm256_maddubs_epi16(str, pack_pairs);
        __m256i bytes = _mm256_madd_epi16(pairs, pack_quads);
        bytes = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(bytes, order), lanes);
        // 24 bytes stored, none past them: the caller's room is counted without slack.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(bytes));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), _mm256_extracti128_si256(bytes, 1));
        in += 32;
        n -= 32;
        out += 24;
    }
}

bool wide_decoding() {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
}
#endif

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
#if defined(__x86_64__)
    if (!failed_ && wide_decoding())
        decode_chunks(in, n, out);
#endif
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
