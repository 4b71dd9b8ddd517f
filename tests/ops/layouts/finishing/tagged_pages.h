// Exported pages for the finishing tests: small whole JPEG pictures that carry a text in a
// comment segment, so a test tells pages apart by what they hold while each still decodes.
#pragma once

#include <string>

#include "ops/photos/fixtures.h"

namespace kev::ops::layouts::test {

inline std::string tagged_jpeg(const std::string& tag) {
    const std::string base = photos::test::jpeg_of(photos::test::make_pattern(8, 8));
    const std::size_t len = tag.size() + 2;
    std::string out = base.substr(0, 2);
    out += "\xFF\xFE";
    out += static_cast<char>(len >> 8);
    out += static_cast<char>(len & 0xFF);
    return out + tag + base.substr(2);
}

// The text a tagged page carries; the bytes themselves when they are no tagged page.
inline std::string jpeg_tag(const std::string& bytes) {
    if (bytes.size() < 6 || bytes.compare(0, 4, "\xFF\xD8\xFF\xFE") != 0)
        return bytes;
    const std::size_t len =
        (static_cast<unsigned char>(bytes[4]) << 8) | static_cast<unsigned char>(bytes[5]);
    return len < 2 || 4 + len > bytes.size() ? bytes : bytes.substr(6, len - 2);
}

}  // namespace kev::ops::layouts::test
