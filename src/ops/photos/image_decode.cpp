/*
 * Picks a decoder by the first bytes of the data and returns the whole picture as an Image. A
 * recognised signature outranks the caller's fallback, which counts only when detect_format finds
 * none. The limit goes down to the decoder with the bytes, so decode_image_bounded differs from
 * decode_image in nothing but the limit it builds.
 */
#include "ops/photos/image_decode.h"

#include <cstring>

#include "ops/photos/jpeg_codec.h"
#include "ops/photos/png_decode.h"
#include "ops/photos/webp_codec.h"

namespace kev::ops::photos {

// Each length test stands before the reads it guards, so short or empty input gives Unknown. RIFF
// is a container for other data too, hence the second tag at byte 8; bytes 4 to 7 hold the chunk
// size and are not compared.
ImageFormat detect_format(std::span<const std::uint8_t> b) {
    static constexpr std::uint8_t png_sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF)
        return ImageFormat::Jpeg;
    if (b.size() >= 8 && std::memcmp(b.data(), png_sig, 8) == 0)
        return ImageFormat::Png;
    if (b.size() >= 12 && std::memcmp(b.data(), "RIFF", 4) == 0 &&
        std::memcmp(b.data() + 8, "WEBP", 4) == 0) {
        return ImageFormat::Webp;
    }
    return ImageFormat::Unknown;
}

namespace {

Result<Image, std::string> decode_as(ImageFormat format, std::span<const std::uint8_t> bytes,
                                     const PixelLimit& limit, JpegStrictness strictness) {
    switch (format) {
        case ImageFormat::Jpeg: {
            // A progressive photo's coefficients go to a temporary file rather than pass the
            // limit.
            JpegDecodeMemory memory;
            // The memory has to outlive the decoder attached to it; decode_jpeg destroys its
            // decoder before it returns, so a local is enough.
            return decode_jpeg(bytes, strictness, &memory, limit);
        }
        case ImageFormat::Png:
            return decode_png(bytes, limit);
        case ImageFormat::Webp:
            return decode_webp(bytes, limit);
        case ImageFormat::Unknown:
            break;
    }
    return fail(std::string("формат изображения не распознан"));
}

}  // namespace

Result<Image, std::string> decode_image(std::span<const std::uint8_t> bytes,
                                        const PixelLimit& limit, JpegStrictness strictness,
                                        ImageFormat fallback) {
    ImageFormat format = detect_format(bytes);
    if (format == ImageFormat::Unknown)
        format = fallback;
    return decode_as(format, bytes, limit, strictness);
}

Result<Image, std::string> decode_image_bounded(std::span<const std::uint8_t> bytes,
                                                std::uint32_t later_bytes_per_pixel,
                                                JpegStrictness strictness, ImageFormat fallback) {
    return decode_image(bytes, bounded_limit(later_bytes_per_pixel), strictness, fallback);
}

}  // namespace kev::ops::photos
