/*
 * Decodes, checks and encodes WebP pictures in memory through libwebp. The two decoding functions
 * read the header first, hold the size against a limit before they take memory for pixels, and let
 * libwebp write into a buffer that it does not own. decode_webp returns the full picture, while
 * check_webp decodes to a reduced one merely to learn whether the data can be read.
 * encode_webp_rgb turns an RGB image into the bytes of a WebP file. Failures come back as Russian
 * text.
 */
#include "ops/photos/webp_codec.h"

#include <webp/decode.h>
#include <webp/encode.h>

#include <algorithm>

namespace kev::ops::photos {

namespace {

// The returned texts are literals, so the pointer stays valid; codes without a text of their own
// get the general one.
const char* status_text(VP8StatusCode code) {
    switch (code) {
        case VP8_STATUS_OUT_OF_MEMORY:
            return "недостаточно памяти для WebP";
        case VP8_STATUS_INVALID_PARAM:
            return "неверные параметры WebP";
        case VP8_STATUS_BITSTREAM_ERROR:
            return "повреждённые данные WebP";
        case VP8_STATUS_UNSUPPORTED_FEATURE:
            return "неподдерживаемая разновидность WebP";
        case VP8_STATUS_NOT_ENOUGH_DATA:
            return "данные WebP обрываются";
        default:
            return "WebP не читается";
    }
}

const char* encode_error_text(WebPEncodingError code) {
    switch (code) {
        case VP8_ENC_ERROR_OUT_OF_MEMORY:
        case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY:
            return "недостаточно памяти для кодирования WebP";
        case VP8_ENC_ERROR_BAD_DIMENSION:
            return "размер изображения вне пределов WebP";
        case VP8_ENC_ERROR_FILE_TOO_BIG:
            return "WebP получается слишком большим";
        default:
            return "WebP не кодируется";
    }
}

}  // namespace

Result<Image, std::string> decode_webp(std::span<const std::uint8_t> bytes,
                                       const PixelLimit& limit) {
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config))
        return fail(std::string("libwebp не запустился"));
    // Reads the header only and decodes no pixels, so the size is known before memory is taken for
    // it.
    VP8StatusCode st = WebPGetFeatures(bytes.data(), bytes.size(), &config.input);
    if (st != VP8_STATUS_OK)
        return fail(std::string(status_text(st)));
    const bool alpha = config.input.has_alpha != 0;
    const std::uint32_t ch = alpha ? 4 : 3;
    const auto w = static_cast<std::uint32_t>(config.input.width);
    const auto h = static_cast<std::uint32_t>(config.input.height);
    // A lossless picture is held whole inside the decoder as well, four bytes a pixel.
    const bool lossless = config.input.format == 2;
    // The second test counts the decoder's own copy, and only where the limit has decoder_shares
    // set. A lossless picture of 6000 x 4000 needs 96,000,000 bytes there, besides 72,000,000 for
    // its RGB output.
    if (!limit.allows(w, h, ch) ||
        (lossless && limit.decoder_shares && limit.decoder_memory(w, h, ch) < std::uint64_t{w} * h * 4)) {
        return fail(std::string(IMAGE_TOO_LARGE));
    }
    Image img;
    img.width = w;
    img.height = h;
    img.channels = ch;
    img.pixels.resize(img.pixel_count() * ch);
    config.output.colorspace = alpha ? MODE_RGBA : MODE_RGB;
    // libwebp writes straight into img.pixels, so the vector must not be resized between here and
    // the end of the decode.
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = img.pixels.data();
    config.output.u.RGBA.stride = static_cast<int>(img.stride());
    config.output.u.RGBA.size = img.pixels.size();
    st = WebPDecode(bytes.data(), bytes.size(), &config);
    // Runs before the status is looked at, so both outcomes pass through it. It leaves img.pixels
    // alone, as that memory was marked external.
    WebPFreeDecBuffer(&config.output);
    if (st != VP8_STATUS_OK)
        return fail(std::string(status_text(st)));
    return img;
}

// scratch is overwritten with the reduced picture; a caller that passes the same vector again
// reuses its memory.
Result<WebpSize, std::string> check_webp(std::span<const std::uint8_t> bytes,
                                         std::vector<std::uint8_t>& scratch) {
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config))
        return fail(std::string("libwebp не запустился"));
    VP8StatusCode st = WebPGetFeatures(bytes.data(), bytes.size(), &config.input);
    if (st != VP8_STATUS_OK)
        return fail(std::string(status_text(st)));
    const auto w = static_cast<std::uint32_t>(config.input.width);
    const auto h = static_cast<std::uint32_t>(config.input.height);
    // A lossless picture is held whole inside the decoder, four bytes a pixel.
    if (!fits_decode_limit(w, h, 4))
        return fail(std::string(IMAGE_TOO_LARGE));
    // An eighth of each side, so 4000 x 3000 is written as 500 x 375 and takes 562,500 bytes
    // instead of 36,000,000. A side under 8 pixels would come to 0, so it is raised to 1.
    const std::uint32_t sw = std::max<std::uint32_t>(1, w / 8);
    const std::uint32_t sh = std::max<std::uint32_t>(1, h / 8);
    scratch.resize(std::size_t{sw} * sh * 3);
    // Scaling shrinks the output only: the compressed data is still decoded, so damage that
    // libwebp detects shows up in the status.
    config.options.use_scaling = 1;
    config.options.scaled_width = static_cast<int>(sw);
    config.options.scaled_height = static_cast<int>(sh);
    config.output.colorspace = MODE_RGB;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = scratch.data();
    config.output.u.RGBA.stride = static_cast<int>(sw * 3);
    config.output.u.RGBA.size = scratch.size();
    st = WebPDecode(bytes.data(), bytes.size(), &config);
    WebPFreeDecBuffer(&config.output);
    if (st != VP8_STATUS_OK)
        return fail(std::string(status_text(st)));
    // The size from the header, not that of the reduced picture in scratch.
    return WebpSize{w, h};
}

Result<std::string, std::string> encode_webp_rgb(const Image& rgb, float quality) {
    // The import below reads three bytes a pixel, so an image with an alpha channel would be
    // misread.
    if (rgb.channels != 3)
        return fail(std::string("неверный формат пикселей"));
    WebPConfig config;
    if (!WebPConfigInit(&config))
        return fail(std::string("libwebp не запустился"));
    // The other settings keep libwebp's defaults. A quality outside 0 to 100 is refused by
    // WebPEncode and ends in the general error text.
    config.quality = quality;
    WebPPicture pic;
    if (!WebPPictureInit(&pic))
        return fail(std::string("libwebp не запустился"));
    pic.width = static_cast<int>(rgb.width);
    pic.height = static_cast<int>(rgb.height);
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    // The encoder hands over its output in pieces, and this writer appends them to a growing
    // buffer in memory.
    pic.writer = WebPMemoryWrite;
    pic.custom_ptr = &writer;
    // Frees both on each return from here on. It is declared after pic and writer, so it is
    // destroyed while they still exist.
    struct Cleanup {
        WebPPicture* pic;
        WebPMemoryWriter* writer;
        ~Cleanup() {
            WebPPictureFree(pic);
            WebPMemoryWriterClear(writer);
        }
    } cleanup{&pic, &writer};
    // Copies the pixels into the picture's own buffers, so for a while memory holds both.
    if (!WebPPictureImportRGB(&pic, rgb.pixels.data(), static_cast<int>(rgb.stride()))) {
        return fail(std::string(encode_error_text(pic.error_code)));
    }
    if (!WebPEncode(&config, &pic))
        return fail(std::string(encode_error_text(pic.error_code)));
    // The bytes are copied into the string before Cleanup frees the buffer. The length is passed
    // because WebP data may contain zero bytes.
    return std::string(reinterpret_cast<const char*>(writer.mem), writer.size);
}

}  // namespace kev::ops::photos
