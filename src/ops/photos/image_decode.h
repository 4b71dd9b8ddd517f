// Decoding of image bytes whose format is recognised from their content (JPEG, PNG, WebP),
// never from a file name.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "ops/photos/image.h"
#include "ops/photos/jpeg_codec.h"
#include "util/result.h"

namespace kev::ops::photos {

enum class ImageFormat { Unknown, Jpeg, Png, Webp };

ImageFormat detect_format(std::span<const std::uint8_t> bytes);

// The error is the decoder's text, or a text of its own for an unknown format.
// `fallback`: the format taken when the bytes carry no known signature.
Result<Image, std::string> decode_image(std::span<const std::uint8_t> bytes,
                                        const PixelLimit& limit = PREPARATION_LIMIT,
                                        JpegStrictness strictness = JpegStrictness::Lenient,
                                        ImageFormat fallback = ImageFormat::Unknown);

// The one decode of every image outside photo preparation (catalog previews and photos,
// payload images, webp2jpg). later_bytes_per_pixel: the largest buffer the caller makes
// from the pixels while it still holds them (a grey copy 1, an RGB copy 3). A picture that
// would take more than BOUNDED_DECODE_LIMIT with that buffer and the decoder's own memory
// fails with IMAGE_TOO_LARGE from its header. Work that can take the pixels row by row or
// fitted into a box decodes far larger pictures within the same bound (image_rows.h).
Result<Image, std::string> decode_image_bounded(std::span<const std::uint8_t> bytes,
                                                std::uint32_t later_bytes_per_pixel,
                                                JpegStrictness strictness = JpegStrictness::Lenient,
                                                ImageFormat fallback = ImageFormat::Unknown);

}  // namespace kev::ops::photos
