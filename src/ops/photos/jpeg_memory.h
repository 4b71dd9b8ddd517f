// Memory that one thread's JPEG decodes hand on to the next. A progressive 18 MP photo
// needs about 54 MB of coefficients while it decodes; the library would take that from
// the system and give it back for every photo, faulting its pages in afresh each time.
#pragma once

#include <cstddef>
#include <memory>

struct jpeg_common_struct;

namespace kev::ops::photos {

class JpegDecodeMemory {
  public:
    JpegDecodeMemory();
    ~JpegDecodeMemory();
    JpegDecodeMemory(JpegDecodeMemory&&) noexcept;
    JpegDecodeMemory& operator=(JpegDecodeMemory&&) noexcept;

    // Serves the allocations of a decoder made by jpeg_create_decompress from here until
    // it is destroyed. False when this memory serves another decoder already: that one
    // keeps the library's own manager.
    bool attach(jpeg_common_struct* cinfo);

    // Bytes held for the next decode (not counting what a decoder uses now).
    std::size_t kept_bytes() const;

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace kev::ops::photos
