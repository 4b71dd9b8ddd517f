/*
 * Cuts JPEG pictures out of a larger byte window and picks the one with the most pixels.
 * choose_raw_preview takes the runs that find_jpeg_runs finds, puts the longest first, keeps a few
 * and decodes them in that order. Once one has been decoded, a header read is enough to pass over
 * a run that is no larger. Runs are offsets into the caller's window, so the window must stay
 * alive while they are used.
 */
#include "ops/photos/raw_preview.h"

#include <algorithm>
#include <cstring>

#include "ops/photos/jpeg_codec.h"

namespace kev::ops::photos {

namespace {

// First i ≥ from with b[i] = FF, b[i+1] = D9, both inside b.
std::optional<std::size_t> find_end_marker(std::span<const std::uint8_t> b, std::size_t from) {
    const std::uint8_t* base = b.data();
    std::size_t i = from;
    while (i + 1 < b.size()) {
        // The last byte is left out of the search so that base[i + 1] stays inside b: with 10
        // bytes and i = 4, indexes 4 to 8 are searched.
        const void* hit = std::memchr(base + i, 0xFF, b.size() - 1 - i);
        if (!hit)
            return std::nullopt;
        i = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - base);
        if (base[i + 1] == 0xD9)
            return i;
        // Steps by one byte, as the next FF may itself begin the marker: FF FF D9 gives index 1.
        ++i;
    }
    return std::nullopt;
}

std::uint64_t pixels_of(JpegSize s) {
    return std::uint64_t{s.width} * s.height;
}

}  // namespace

std::vector<ByteRun> find_jpeg_runs(std::span<const std::uint8_t> b) {
    std::vector<ByteRun> runs;
    if (b.size() < 4)
        return runs;
    const std::uint8_t* base = b.data();
    std::size_t i = 0;
    while (i + 3 < b.size()) {
        // A hit lies at size - 4 at the latest, so the two bytes read after it are inside the
        // window.
        const void* hit = std::memchr(base + i, 0xFF, b.size() - 3 - i);
        if (!hit)
            break;
        i = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - base);
        if (base[i + 1] != 0xD8 || base[i + 2] != 0xFF) {
            ++i;
            continue;
        }
        const auto end = find_end_marker(b, i);
        // Without an end marker after i there is none after any later start either.
        if (!end)
            break;
        // The 2 takes in the marker itself: a start at 100 with FF D9 at 20,000 gives 19,902
        // bytes, enough to be kept.
        const std::size_t length = *end + 2 - i;
        if (length >= RAW_MIN_PREVIEW_BYTES)
            runs.push_back({i, length});
        i = *end + 2;
    }
    return runs;
}

std::optional<RawPreview> choose_raw_preview(std::span<const std::uint8_t> window,
                                             const FittedDecoder& fitted) {
    std::vector<ByteRun> runs = find_jpeg_runs(window);
    std::stable_sort(runs.begin(), runs.end(),
                     [](const ByteRun& a, const ByteRun& b) { return a.length > b.length; });
    if (runs.size() > RAW_MAX_TRIED_PREVIEWS)
        runs.resize(RAW_MAX_TRIED_PREVIEWS);
    std::optional<RawPreview> best;
    for (const ByteRun& run : runs) {
        const auto bytes = window.subspan(run.begin, run.length);
        // A run that cannot have more pixels than the best so far cannot replace it, so
        // its decode is skipped; the choice is the same.
        if (best) {
            const auto size = read_jpeg_size(bytes);
            // On equal pixel counts the earlier run stays, which is the longer one or the first in
            // the file.
            if (!size || pixels_of(*size) <= pixels_of(best->size))
                continue;
        } else if (fitted) {
            // Asked only while nothing has been chosen, so after a failure the next run comes here
            // too; NotDone falls through to the full decode below.
            FittedDecode f = fitted(bytes);
            if (f.state == FittedDecode::State::Failed)
                continue;
            if (f.state == FittedDecode::State::Done) {
                best = RawPreview{run, f.size, std::move(f.pixels), true};
                continue;
            }
        }
        auto img = decode_jpeg(bytes, JpegStrictness::Strict);
        if (!img)
            continue;
        const JpegSize size{img->width, img->height};
        if (!best || pixels_of(size) > pixels_of(best->size)) {
            best = RawPreview{run, size, std::move(img.value()), false};
        }
    }
    return best;
}

}  // namespace kev::ops::photos
