// The pixel size of an image file as stored (Exif orientation not applied), read from the
// file's header without decoding its pixels.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace kev::ops::photos {

struct StoredSize {
    std::uint32_t width = 0;  // as stored: no Exif orientation
    std::uint32_t height = 0;
};

// JPEG, PNG or WebP, told by the file's first bytes. Nothing when the file cannot be read,
// is none of these, its header does not read, or a side is 0.
std::optional<StoredSize> read_stored_image_size(const std::filesystem::path& path);

}  // namespace kev::ops::photos
