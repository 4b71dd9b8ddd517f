// The scan of a RAW file's bytes for embedded JPEG previews and the choice among them.
#include <cstddef>
#include <cstdint>
#include <span>

#include "ops/photos/raw_preview.h"

using namespace kev::ops::photos;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> window(data, size);
    for (const ByteRun& run : find_jpeg_runs(window)) {
        if (run.begin > size || run.length > size - run.begin)
            __builtin_trap();  // a run must lie inside the window
    }
    if (auto preview = choose_raw_preview(window)) {
        if (preview->run.begin > size || preview->run.length > size - preview->run.begin)
            __builtin_trap();
    }
    return 0;
}
