/*
 * Grows an in-memory WebP by one chunk at its end; both checks come before the first append, so a
 * refusal leaves the string untouched.
 */
#include "ops/photos/webp_exif.h"

#include <cstring>
#include <limits>

namespace kev::ops::photos {

namespace {

// Overwrites in place, lowest byte first on any host; the four bytes from `at` must already exist.
void put32(std::string& s, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

void append32(std::string& s, std::uint32_t v) {
    s.append(4, '\0');
    put32(s, s.size() - 4, v);
}

}  // namespace

bool append_exif_chunk(std::string& webp, std::span<const std::uint8_t> block) {
    if (webp.size() < 12 || std::memcmp(webp.data(), "RIFF", 4) != 0 ||
        std::memcmp(webp.data() + 8, "WEBP", 4) != 0) {
        return false;
    }
    const std::size_t padded = block.size() + (block.size() & 1);
    // The RIFF size omits the file's first 8 bytes: 100 bytes plus a 5-byte block gives 100 + 8 +
    // 6 - 8 = 106.
    if (webp.size() + 8 + padded - 8 > std::numeric_limits<std::uint32_t>::max())
        return false;
    webp.append("EXIF", 4);
    // The unpadded length, 5 in that example.
    append32(webp, static_cast<std::uint32_t>(block.size()));
    webp.append(reinterpret_cast<const char*>(block.data()), block.size());
    if (block.size() & 1)
        webp.push_back('\0');
    put32(webp, 4, static_cast<std::uint32_t>(webp.size() - 8));
    return true;
}

}  // namespace kev::ops::photos
