// The bounded decode for work that takes a picture row by row (a grey copy, a JPEG made from
// it, a copy fitted into a box while it decodes): a JPEG is never held whole, so camera photos
// of 100 MP and more decode within BOUNDED_DECODE_LIMIT; other formats are decoded whole under
// the bound, as decode_image_bounded does, and handed out row by row.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "ops/photos/image.h"
#include "ops/photos/image_decode.h"
#include "ops/photos/jpeg_codec.h"
#include "ops/photos/jpeg_memory.h"
#include "util/result.h"

namespace kev::ops::photos {

struct RowWork {
    JpegStrictness strictness = JpegStrictness::Lenient;
    ImageFormat fallback = ImageFormat::Unknown;  // taken when the bytes carry no signature
    // What the work keeps of each pixel of the picture (a grey copy 1) and besides it (its
    // buffers): counted against the bound with the decoder's own memory.
    std::uint32_t held_bytes_per_pixel = 0;
    std::uint64_t reserved = 0;
};

class ImageRows final : public RowFeed {
  public:
    // A picture larger than the bound allows fails with IMAGE_TOO_LARGE from its header; the
    // other errors are the decoder's texts. The bytes must outlive the rows.
    static Result<std::unique_ptr<ImageRows>, std::string> open(std::span<const std::uint8_t> bytes,
                                                                const RowWork& work);
    ~ImageRows() override;
    ImageRows(const ImageRows&) = delete;
    ImageRows& operator=(const ImageRows&) = delete;

    std::uint32_t width() const;
    std::uint32_t height() const;
    std::uint32_t channels() const;  // 1 grey, 2 grey + alpha, 3 RGB, 4 RGBA
    bool next_row(std::uint8_t* dst) override;
    // Reads the rows not read yet; the first error met, if any (a strict JPEG's damage too).
    Result<void, std::string> finish();
    // The picture when it was decoded whole, else null.
    const Image* whole() const;

  private:
    ImageRows() = default;
    JpegDecodeMemory memory_;
    std::unique_ptr<JpegRowReader> jpeg_;
    std::optional<Image> image_;
    std::uint32_t next_ = 0;
};

// The grey picture of the image hashes (to_grey of the decoded image), row by row; a damaged
// or cut JPEG fails as a strict decode does.
Result<Image, std::string> decode_grey_bounded(std::span<const std::uint8_t> bytes);

struct FittedImage {
    Image pixels;             // fitted into the box, or the picture itself when it needs no change
    std::uint32_t width = 0;  // of the picture as stored
    std::uint32_t height = 0;
};

// The picture fitted into box × box as resample_lanczos3 of the whole would give it (the same
// values), resampled while it decodes where that can be done; smaller pictures are enlarged
// only with `enlarge`, else kept as they are.
Result<FittedImage, std::string> decode_fitted_bounded(std::span<const std::uint8_t> bytes,
                                                       std::uint32_t box, bool enlarge,
                                                       JpegStrictness strictness,
                                                       ImageFormat fallback = ImageFormat::Unknown);

}  // namespace kev::ops::photos
