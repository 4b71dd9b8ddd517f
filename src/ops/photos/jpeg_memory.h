// Memory that one thread's JPEG decodes hand on to the next. A progressive 18 MP photo
// needs about 54 MB of coefficients while it decodes; the library would take that from
// the system and give it back for every photo, faulting its pages in afresh each time.
// Coefficients beyond a bound (a progressive 102 MP photo needs 610 MB) go to a temporary
// file, with only a window over each array in memory; when no folder has room for that file,
// they are held in memory if the decoder's memory limit allows, or wait for the room another
// decoder of the same ScratchSpace frees.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>

struct jpeg_common_struct;

namespace kev::ops::photos {

class ScratchSpace;

struct JpegArrayLimits {
    // A decoder's arrays (a progressive photo's coefficients) that need no more than this
    // together, and fit the decoder's memory limit, are held whole in memory: up to a 33 MP
    // 4:4:4 photo (an 18 MP one needs 108 MB).
    std::size_t whole = 192u << 20;
    // Larger ones are held in a temporary file, with windows of this much in memory.
    std::size_t window = 32u << 20;
    // Where that file goes; the system's temporary folders when empty (see ScratchSpace).
    std::filesystem::path folder;
    // The room the files of several decoders share (one run's workers); the memory's own,
    // shared with nobody, when null.
    ScratchSpace* space = nullptr;
};

class JpegDecodeMemory {
  public:
    JpegDecodeMemory();
    explicit JpegDecodeMemory(JpegArrayLimits limits);
    ~JpegDecodeMemory();
    JpegDecodeMemory(JpegDecodeMemory&&) noexcept;
    JpegDecodeMemory& operator=(JpegDecodeMemory&&) noexcept;

    // Serves the allocations of a decoder made by jpeg_create_decompress from here until
    // it is destroyed. False when this memory serves another decoder already: that one
    // keeps the library's own manager.
    bool attach(jpeg_common_struct* cinfo);

    // The shared room for the temporary files of the decoders attached from now on (null:
    // the memory's own); it must outlive those decoders.
    void use_scratch_space(ScratchSpace* space);

    // Bytes held for the next decode (not counting what a decoder uses now).
    std::size_t kept_bytes() const;
    // The size of the temporary file that the decoder attached last needed (0: none).
    std::uint64_t last_store_bytes() const;

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace kev::ops::photos
