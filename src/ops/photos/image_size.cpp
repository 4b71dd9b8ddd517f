/*
 * Finds a picture's stored size from its header, reading the start of the file first and the whole
 * file only if that start is not enough. size_of tells the format by content and asks the reader
 * for it: libjpeg for JPEG, WebPGetInfo for WebP, and fixed offsets for PNG. Failure of any kind
 * comes out as an empty result, without a reason.
 */
#include "ops/photos/image_size.h"

#include <webp/decode.h>

#include <cstdio>
#include <span>
#include <string>

#include "ops/photos/image_decode.h"
#include "ops/photos/jpeg_codec.h"
#include "util/file_io.h"

namespace kev::ops::photos {

namespace {

// Enough for the headers of nearly every photo (a JPEG's size can sit after large Exif or
// preview segments; those are read whole).
constexpr std::size_t HEADER_BYTES = 256 * 1024;

// Returns up to limit bytes; a shorter string means that the file ended there, which the caller
// relies on. The local struct closes the file on every way out.
std::optional<std::string> read_prefix(const std::filesystem::path& path, std::size_t limit) {
    struct File {
        std::FILE* f;
        ~File() {
            if (f)
                std::fclose(f);
        }
    } file{std::fopen(path.c_str(), "rb")};
    if (!file.f)
        return std::nullopt;
    std::string out(limit, '\0');
    const std::size_t got = std::fread(out.data(), 1, limit, file.f);
    // A short count alone may be the end of the file; ferror tells a failed read from it.
    if (std::ferror(file.f))
        return std::nullopt;
    out.resize(got);
    return out;
}

// The caller makes sure that at + 3 is inside the string. The cast to unsigned char keeps bytes
// from 0x80 up from being sign-extended. Bytes 00 00 04 00 give 1024.
std::uint32_t big_endian32(const std::string& s, std::size_t at) {
    return (std::uint32_t{static_cast<unsigned char>(s[at])} << 24) |
           (std::uint32_t{static_cast<unsigned char>(s[at + 1])} << 16) |
           (std::uint32_t{static_cast<unsigned char>(s[at + 2])} << 8) |
           std::uint32_t{static_cast<unsigned char>(s[at + 3])};
}

std::optional<StoredSize> size_of(const std::string& bytes) {
    switch (detect_format(bytes_of(bytes))) {
        case ImageFormat::Jpeg:
            if (const auto s = read_jpeg_size(bytes_of(bytes)))
                return StoredSize{s->width, s->height};
            return std::nullopt;
        case ImageFormat::Png:
            // The first chunk must be IHDR: width and height, big-endian.
            if (bytes.size() >= 24 && bytes.compare(12, 4, "IHDR") == 0)
                return StoredSize{big_endian32(bytes, 16), big_endian32(bytes, 20)};
            return std::nullopt;
        case ImageFormat::Webp: {
            int w = 0;
            int h = 0;
            if (WebPGetInfo(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), &w,
                            &h))
                return StoredSize{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
            return std::nullopt;
        }
        case ImageFormat::Unknown:
            break;
    }
    return std::nullopt;
}

bool usable(const std::optional<StoredSize>& s) {
    return s && s->width > 0 && s->height > 0;
}

}  // namespace

std::optional<StoredSize> read_stored_image_size(const std::filesystem::path& path) {
    const auto head = read_prefix(path, HEADER_BYTES);
    if (!head)
        return std::nullopt;
    auto size = size_of(*head);
    // A prefix shorter than HEADER_BYTES was already the whole file, so reading it again could not
    // help.
    if (usable(size) || head->size() < HEADER_BYTES)
        return usable(size) ? size : std::nullopt;
    const auto whole = fileio::read_file(path);
    if (!whole)
        return std::nullopt;
    size = size_of(*whole);
    return usable(size) ? size : std::nullopt;
}

}  // namespace kev::ops::photos
