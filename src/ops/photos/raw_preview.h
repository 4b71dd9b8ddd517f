// The JPEG previews embedded in RAW files: runs from an FF D8 FF start to the first FF D9
// after it, and the choice of the one with the most pixels among the longest that decode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "ops/photos/image.h"

namespace kev::ops::photos {

inline constexpr std::uint64_t RAW_SCAN_LIMIT = 67'108'864;
inline constexpr std::size_t RAW_MIN_PREVIEW_BYTES = 10'001;
inline constexpr std::size_t RAW_MAX_TRIED_PREVIEWS = 4;

struct ByteRun {
    std::size_t begin = 0;
    std::size_t length = 0;
};

// Candidate runs of at least RAW_MIN_PREVIEW_BYTES, in file order. Linear in the window.
std::vector<ByteRun> find_jpeg_runs(std::span<const std::uint8_t> window);

struct RawPreview {
    ByteRun run;
    Image pixels;  // the run decoded
};

// Of the RAW_MAX_TRIED_PREVIEWS longest runs (ties in file order), the one with the most
// pixels whose decode succeeds without any sign of damaged data; nothing when none does.
std::optional<RawPreview> choose_raw_preview(std::span<const std::uint8_t> window);

}  // namespace kev::ops::photos
