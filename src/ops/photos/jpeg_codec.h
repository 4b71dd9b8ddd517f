// JPEG decoding and encoding over libjpeg-turbo (accurate integer DCT, smooth chroma
// upsampling). CMYK pictures come out as RGB.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ops/photos/image.h"
#include "ops/photos/jpeg_encode.h"
#include "ops/photos/jpeg_memory.h"
#include "util/result.h"

namespace kev::ops::photos {

enum class JpegStrictness {
    Lenient,  // damaged data is decoded as far as it goes (what viewers show)
    Strict,   // any sign of damaged or missing data fails the decode
};

// Grey pictures give 1 channel, all others 3 (RGB). The error is the library's text.
// With `memory`, the decoder's own working memory comes from there (see JpegDecodeMemory).
// The limit is judged from the header; the library's own memory is capped by it as well.
Result<Image, std::string> decode_jpeg(std::span<const std::uint8_t> bytes,
                                       JpegStrictness strictness = JpegStrictness::Lenient,
                                       JpegDecodeMemory* memory = nullptr,
                                       const PixelLimit& limit = PREPARATION_LIMIT);

// Decoding row by row, for work that never needs the whole picture at once. The rows and
// errors are exactly those of decode_jpeg with the same strictness; a strict reader reports
// damaged data from finish().
class JpegRowReader final : public RowFeed {
  public:
    static Result<std::unique_ptr<JpegRowReader>, std::string> open(
        std::span<const std::uint8_t> bytes, JpegStrictness strictness = JpegStrictness::Lenient,
        JpegDecodeMemory* memory = nullptr, const PixelLimit& limit = PREPARATION_LIMIT);
    ~JpegRowReader() override;
    JpegRowReader(const JpegRowReader&) = delete;
    JpegRowReader& operator=(const JpegRowReader&) = delete;

    std::uint32_t width() const;
    std::uint32_t height() const;
    std::uint32_t channels() const;  // 1 grey, 3 RGB
    bool next_row(std::uint8_t* dst) override;
    // Decodes the rows not read yet and ends the decode; the first error met, if any.
    Result<void, std::string> finish();

  private:
    struct Impl;
    explicit JpegRowReader(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

struct JpegSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Decodes the whole file strictly at 1/8 of its size, which still reads every entropy-coded
// bit, and gives the stored size; the errors of a strict decode_jpeg. `row` is scratch memory
// kept by the caller.
Result<JpegSize, std::string> check_jpeg(std::span<const std::uint8_t> bytes,
                                         JpegDecodeMemory* memory, std::vector<std::uint8_t>& row);
// The size from the frame header alone; nothing when the header does not read.
std::optional<JpegSize> read_jpeg_size(std::span<const std::uint8_t> bytes);

}  // namespace kev::ops::photos
