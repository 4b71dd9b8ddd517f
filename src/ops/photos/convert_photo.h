// Conversion of one shot photo into the WebP that is uploaded: JPEG bytes from the source
// (the file, a re-encoded PNG or the best preview inside a RAW file), turned upright by its
// Exif orientation, fitted into 3500 × 3500, WebP quality 20, with the source's Exif block
// attached and its orientation reset to 1.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "util/result.h"

namespace kev::ops::photos {

class ScratchSpace;

inline constexpr std::uint32_t PREP_MAX_SIDE = 3500;
inline constexpr float PREP_WEBP_QUALITY = 20.0f;
inline constexpr int PNG_REENCODE_QUALITY = 92;

struct PrepJob {
    std::filesystem::path source;
    std::filesystem::path output;
};

// Errors (the outermost text is the user's): "Пропущен {name}: {cause}" when the source
// gives no JPEG bytes, "Ошибка {path}: {cause}" when they do not decode or the output
// cannot be written. The output is written under a temporary name and renamed, so an
// interrupted run never leaves a truncated WebP behind; its folder must be there already.
// Large buffers are kept per thread and reused by the thread's next conversion. `space`: the
// room for the decoders' temporary files that the conversions of one run share (see
// ScratchSpace); null for the conversion's own.
Status convert_photo(const PrepJob& job, ScratchSpace* space = nullptr);

// Frees the buffers that the calling thread's conversions keep for reuse.
void release_conversion_memory();

struct Size {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const Size&) const = default;
};
// The size fitted into the box: ratio = min(box/w, box/h), sides rounded half away from
// zero and at least 1. Smaller images are enlarged.
Size fit_into(Size size, std::uint32_t box);

// The text of a path as it is shown to the user.
std::string path_text(const std::filesystem::path& p);

}  // namespace kev::ops::photos
