/*
 * Sends the bytes to the checker for the format the caller names and brings the size it reports to
 * one type, StoredSize, reusing the JPEG memory and the row buffer from call to call, so one
 * ImageChecker must not run two checks at once.
 */
#include "ops/photos/image_check.h"

#include "ops/photos/jpeg_codec.h"
#include "ops/photos/png_decode.h"
#include "ops/photos/webp_codec.h"

namespace kev::ops::photos {

namespace {

// The checkers return size types of their own; any with width and height fits here. The error text
// passes through unchanged.
template <class Size>
Result<StoredSize, std::string> sized(Result<Size, std::string> got) {
    if (!got)
        return fail(std::move(got.error()));
    if (got->width == 0 || got->height == 0)
        return fail(std::string("изображение нулевого размера"));
    return StoredSize{got->width, got->height};
}

}  // namespace

Result<StoredSize, std::string> ImageChecker::check(std::span<const std::uint8_t> bytes,
                                                    ImageFormat format) {
    switch (format) {
        case ImageFormat::Jpeg:
            return sized(check_jpeg(bytes, &jpeg_, row_));
        case ImageFormat::Png:
            return sized(check_png(bytes, row_));
        case ImageFormat::Webp:
            return sized(check_webp(bytes, row_));
        case ImageFormat::Unknown:
            break;
    }
    return fail(std::string("формат изображения не распознан"));
}

}  // namespace kev::ops::photos
