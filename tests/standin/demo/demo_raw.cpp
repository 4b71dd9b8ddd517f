#include "standin/demo/demo_raw.h"

#include <cstddef>

namespace kev::standin::demo {

namespace {

// The JPEG without its application segments (EXIF and the like, which may carry thumbnails
// of their own), so that the whole picture is one run from its start to its end marker, as
// the preview inside a camera's RAW file is. Empty when the bytes are not a baseline JPEG.
std::string jpeg_without_app_segments(const std::string& jpeg) {
    if (jpeg.size() < 4 || static_cast<unsigned char>(jpeg[0]) != 0xFF ||
        static_cast<unsigned char>(jpeg[1]) != 0xD8)
        return {};
    std::string out = jpeg.substr(0, 2);
    std::size_t i = 2;
    while (i + 4 <= jpeg.size() && static_cast<unsigned char>(jpeg[i]) == 0xFF) {
        const auto marker = static_cast<unsigned char>(jpeg[i + 1]);
        if (marker == 0xDA)  // start of scan: the rest is the picture itself
            return out + jpeg.substr(i);
        const std::size_t length = (static_cast<unsigned char>(jpeg[i + 2]) << 8) |
                                   static_cast<unsigned char>(jpeg[i + 3]);
        if (length < 2 || i + 2 + length > jpeg.size())
            return {};
        if (marker < 0xE1 || marker > 0xEF)
            out += jpeg.substr(i, 2 + length);
        i += 2 + length;
    }
    return {};
}

}  // namespace

std::string raw_file_with_preview(const std::string& jpeg) {
    const std::string preview = jpeg_without_app_segments(jpeg);
    if (preview.empty())
        return {};
    std::string raw(
        "\0\0\0\x18"
        "ftypcrx \0\0\0\x01"
        "crx isom",
        24);
    raw.append(4096, '\x11');
    raw += preview;
    raw.append(65536, '\x22');
    return raw;
}

}  // namespace kev::standin::demo
