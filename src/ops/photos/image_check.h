// Whether image bytes decode, as strictly and as fully as a decode of the whole picture,
// without holding its pixels: a JPEG at 1/8 of its size (the entropy-coded data is still read
// to its end), a PNG row by row, a WebP scaled down. For work that needs only the size of a
// picture that is known to be sound.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "ops/photos/image_decode.h"
#include "ops/photos/image_size.h"
#include "ops/photos/jpeg_memory.h"
#include "util/result.h"

namespace kev::ops::photos {

// One checker serves many pictures in turn and keeps its working memory between them.
class ImageChecker {
  public:
    // `format` as told by the caller (from the content, else the file name); the error is the
    // decoder's text. A picture whose pixels would exceed the decode limit fails as a decode
    // of it would, and so does one with a zero side.
    Result<StoredSize, std::string> check(std::span<const std::uint8_t> bytes, ImageFormat format);

  private:
    JpegDecodeMemory jpeg_;
    std::vector<std::uint8_t> row_;
};

}  // namespace kev::ops::photos
