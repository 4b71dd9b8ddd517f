/*
 * Runs libpng over a PNG held in memory, either keeping the picture or only proving that it
 * decodes. Both entry points go through the same order: create the structs, arm setjmp, attach the
 * reader, let read_png_header set limits and conversions, judge the size, then read the rows and
 * the end of the file. One Reader carries the input position and the error text; a libpng error
 * jumps back to the setjmp of the running function, which frees the structs and returns that text.
 */
#include "ops/photos/png_decode.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <vector>

namespace kev::ops::photos {

namespace {

struct Reader {
    std::span<const std::uint8_t> bytes;
    std::size_t pos = 0;
    char text[256] = {};
};

void read_bytes(png_structp png, png_bytep out, png_size_t n) {
    auto* r = static_cast<Reader*>(png_get_io_ptr(png));
    // pos never passes the size, so the subtraction cannot wrap; comparing n with what is left
    // also avoids overflow in pos + n. png_error does not return, so the copy below runs only when
    // n bytes remain.
    if (n > r->bytes.size() - r->pos)
        png_error(png, "данные PNG обрываются");
    std::memcpy(out, r->bytes.data() + r->pos, n);
    r->pos += n;
}

void on_error(png_structp png, png_const_charp msg) {
    auto* r = static_cast<Reader*>(png_get_error_ptr(png));
    // At most 255 bytes are copied into the zeroed buffer, so the text stays terminated. It is
    // kept in Reader because the png struct is destroyed before the text is returned.
    std::strncpy(r->text, msg ? msg : "ошибка PNG", sizeof r->text - 1);
    png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

// Ancillary chunks are read whole into memory by libpng; no photo needs more than this for
// one, nor more than a handful of them.
constexpr png_alloc_size_t CHUNK_MEMORY_LIMIT = 8u << 20;
constexpr png_uint_32 CHUNK_COUNT_LIMIT = 64;
constexpr png_uint_32 SIDE_LIMIT = 1'000'000;

// Text is never read here, and compressed text can inflate a thousandfold.
void skip_text_chunks(png_structp png) {
    static const png_byte text_chunks[] = {'t', 'E',  'X', 't', '\0', 'z', 'T', 'X',
                                           't', '\0', 'i', 'T', 'X',  't', '\0'};
    // The 3 counts names, not bytes: each takes five bytes, four letters and a zero. This has to
    // precede png_read_info, which already meets chunks.
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, text_chunks, 3);
}

// Reads the header and sets the output up as decode_png wants it; the number of passes.
// Under the caller's setjmp.
int read_png_header(png_structp png, png_infop info) {
    png_set_user_limits(png, SIDE_LIMIT, SIDE_LIMIT);
    png_set_chunk_malloc_max(png, CHUNK_MEMORY_LIMIT);
    png_set_chunk_cache_max(png, CHUNK_COUNT_LIMIT);
    skip_text_chunks(png);
    png_read_info(png, info);

    const png_byte colour = png_get_color_type(png, info);
    const png_byte depth = png_get_bit_depth(png, info);
    if (colour == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(png);
    if (colour == PNG_COLOR_TYPE_GRAY && depth < 8)
        png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS))
        png_set_tRNS_to_alpha(png);
    if (depth == 16)
        png_set_scale_16(png);
    // Must come before png_read_update_info. It gives 7 passes for an interlaced file and 1
    // otherwise.
    const int passes = png_set_interlace_handling(png);
    // From here the channel count and row size describe the converted output, which both callers
    // rely on: a palette picture 100 pixels wide with transparency now reports 4 channels and 400
    // bytes a row.
    png_read_update_info(png, info);
    return passes;
}

}  // namespace

Result<PngSize, std::string> check_png(std::span<const std::uint8_t> bytes,
                                       std::vector<std::uint8_t>& row) {
    Reader reader{bytes};
    PngSize size;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &reader, on_error, on_warning);
    if (!png)
        return fail(std::string("libpng не запустился"));
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return fail(std::string("libpng не запустился"));
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return fail(std::string(reader.text));
    }
    png_set_read_fn(png, &reader, read_bytes);
    const int passes = read_png_header(png, info);
    size.width = png_get_image_width(png, info);
    size.height = png_get_image_height(png, info);
    const std::uint32_t ch = png_get_channels(png, info);
    // The row size must equal one byte per sample, as the buffers are sized from it: width 100
    // with 3 channels has to give 300.
    if (!fits_decode_limit(size.width, size.height, ch) ||
        png_get_rowbytes(png, info) != std::size_t{size.width} * ch) {
        png_destroy_read_struct(&png, &info, nullptr);
        return fail(std::string(IMAGE_TOO_LARGE));
    }
    row.resize(png_get_rowbytes(png, info));
    // An interlaced file needs the full height read once per pass. Each row overwrites the last,
    // since only errors and the size are wanted.
    for (int pass = 0; pass < passes; ++pass) {
        for (std::uint32_t y = 0; y < size.height; ++y)
            png_read_row(png, row.data(), nullptr);
    }
    // Reads on to the closing chunk, so a file cut off after its pixels still fails.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return size;
}

Result<Image, std::string> decode_png(std::span<const std::uint8_t> bytes,
                                      const PixelLimit& limit) {
    Reader reader{bytes};
    Image img;
    std::vector<png_bytep> rows;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &reader, on_error, on_warning);
    if (!png)
        return fail(std::string("libpng не запустился"));
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return fail(std::string("libpng не запустился"));
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return fail(std::string(reader.text));
    }
    png_set_read_fn(png, &reader, read_bytes);
    // The pass count is not needed here: png_read_image runs through the passes itself.
    read_png_header(png, info);

    const std::uint32_t w = png_get_image_width(png, info);
    const std::uint32_t h = png_get_image_height(png, info);
    const std::uint32_t ch = png_get_channels(png, info);
    if (!limit.allows(w, h, ch) || png_get_rowbytes(png, info) != std::size_t{w} * ch) {
        png_destroy_read_struct(&png, &info, nullptr);
        return fail(std::string(IMAGE_TOO_LARGE));
    }
    img.width = w;
    img.height = h;
    img.channels = ch;
    img.pixels.resize(img.pixel_count() * ch);
    rows.resize(h);
    // libpng writes straight into img.pixels through these pointers, so the vector must not be
    // resized until reading ends.
    for (std::uint32_t y = 0; y < h; ++y)
        rows[y] = img.row(y);
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return img;
}

}  // namespace kev::ops::photos
