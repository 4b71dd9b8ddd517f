// The JPEG previews embedded in RAW files: runs from an FF D8 FF start to the first FF D9
// after it, and the choice of the one with the most pixels among the longest that decode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "ops/photos/image.h"
#include "ops/photos/jpeg_codec.h"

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
    JpegSize size;        // of the run's picture
    Image pixels;         // the run decoded, or already brought to its final size
    bool fitted = false;  // true for the latter
};

// What a decoder that brings a run straight to its final size gave.
struct FittedDecode {
    enum class State {
        NotDone,  // it does not apply to this run; the run is decoded whole instead
        Failed,   // the run failed to decode (strictly)
        Done,
    };
    State state = State::NotDone;
    JpegSize size;  // of the run's picture
    Image pixels;   // at its final size
};
using FittedDecoder = std::function<FittedDecode(std::span<const std::uint8_t>)>;

// Of the RAW_MAX_TRIED_PREVIEWS longest runs (ties in file order), the one with the most
// pixels whose decode succeeds without any sign of damaged data; nothing when none does.
// With `fitted`, the first run decoded goes through it (a strict decode all the same), so a
// preview that wins at once is never held at full size; the choice is the same.
std::optional<RawPreview> choose_raw_preview(std::span<const std::uint8_t> window,
                                             const FittedDecoder& fitted = {});

}  // namespace kev::ops::photos
