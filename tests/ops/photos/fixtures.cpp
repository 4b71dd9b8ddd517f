/*
 * Makes the pictures, encoded files and Exif blocks that the photo tests feed in, from fixed
 * formulas or seeded generators, so that expected results can be repeated. JPEGs come either from
 * the project's own encoder or from libjpeg driven directly, where a callback fills one row at a
 * time and a large photo needs no full pixel buffer. PNGs are gathered into a string through
 * libpng's write callback. Exif blocks are built byte by byte and spliced into a finished JPEG as
 * a separate step, so a test can damage the block or the file in between.
 */
#include "ops/photos/fixtures.h"

#include <png.h>
// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <algorithm>
#include <cstdlib>

#include <fstream>
#include <random>
#include <stdexcept>

#include "ops/photos/jpeg_codec.h"
#include "support/files.h"

namespace kev::ops::photos::test {

namespace fs = std::filesystem;

Image make_pattern(std::uint32_t w, std::uint32_t h) {
    // Widening w first makes the whole product std::size_t, so large sizes do not wrap in 32 bits.
    Image img{w, h, 3, std::vector<std::uint8_t>(std::size_t{w} * h * 3)};
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = img.row(y) + std::size_t{x} * 3;
            p[0] = static_cast<std::uint8_t>((x * 7 + y * 3) % 256);
            // x * x may wrap at 2^32, which leaves the value mod 256 unchanged. For x = 20, y = 2
            // the sum is 410 and the byte is 154.
            p[1] = static_cast<std::uint8_t>((x * x + y * 5) % 256);
            p[2] = static_cast<std::uint8_t>(((x ^ y) * 5) % 256);
        }
    }
    return img;
}

Image make_noise(std::uint32_t w, std::uint32_t h, std::uint32_t channels, std::uint32_t seed) {
    Image img{w, h, channels, std::vector<std::uint8_t>(std::size_t{w} * h * channels)};
    // The standard fixes the mt19937 sequence, so a seed gives the same pixels everywhere. The low
    // byte is taken directly because the output of the standard distributions differs between
    // libraries.
    std::mt19937 rng(seed);
    for (auto& v : img.pixels)
        v = static_cast<std::uint8_t>(rng() & 0xFF);
    return img;
}

Image make_flat(std::uint32_t w, std::uint32_t h, std::uint32_t channels, std::uint8_t value) {
    return Image{w, h, channels, std::vector<std::uint8_t>(std::size_t{w} * h * channels, value)};
}

std::string jpeg_of(const Image& img, int quality) {
    // 4:4:4 keeps colour at full resolution, so neighbouring pixels do not share averaged chroma.
    auto r = encode_jpeg(img, quality, Chroma::Full444);
    if (!r)
        throw std::runtime_error(r.error());
    return r.value();
}

namespace {

// Rows come from `row(y, out)`.
template <class Row>
std::string jpeg_from_rows(std::uint32_t w, std::uint32_t h, std::uint32_t channels,
                           bool progressive, bool full444, Row row) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    // The error manager has to be in place before the compressor is created, since creation can
    // already report an error through it.
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // libjpeg allocates this buffer with malloc and may replace it as it grows; out and size are
    // final only after jpeg_finish_compress.
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = w;
    c.image_height = h;
    c.input_components = static_cast<int>(channels);
    c.in_color_space = channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
    // Reads in_color_space to choose the components, so the input fields come before it and every
    // override of its defaults comes after.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 90, TRUE);
    // The colour defaults sample luma 2 × 2 against chroma 1 × 1, which is 4:2:0. Setting each
    // factor to 1 gives 4:4:4.
    if (full444) {
        for (int i = 0; i < c.num_components; ++i)
            c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
    }
    // The scan script depends on the number of components and the colour space, so it is made once
    // those are settled and before compression starts.
    if (progressive)
        jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    std::vector<std::uint8_t> line(std::size_t{w} * channels);
    // jpeg_write_scanlines advances next_scanline, which serves as both the loop counter and the
    // row number asked of the callback.
    while (c.next_scanline < c.image_height) {
        row(c.next_scanline, line.data());
        JSAMPROW r = line.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    // Copied by length because JPEG data contains zero bytes; the malloc buffer can then be freed.
    std::string s(reinterpret_cast<const char*>(out), size);
    std::free(out);
    return s;
}

}  // namespace

std::string encoded_jpeg(const Image& img, bool progressive, bool full444) {
    return jpeg_from_rows(img.width, img.height, img.channels, progressive, full444,
                          [&](std::uint32_t y, std::uint8_t* out) {
                              std::copy(img.row(y), img.row(y) + img.stride(), out);
                          });
}

std::string camera_jpeg(const CameraForm& f) {
    // Per column and per row once: the rows are made in the time the encoder takes anyway.
    std::vector<std::uint8_t> across(f.width), along(f.height), diagonal(f.width + f.height);
    // The 64-bit product cannot overflow, and the result stays within 0 to 254. A width of 4 gives
    // 0, 63, 127, 191.
    for (std::uint32_t x = 0; x < f.width; ++x)
        across[x] = static_cast<std::uint8_t>(std::uint64_t{x} * 255 / f.width);
    for (std::uint32_t y = 0; y < f.height; ++y)
        along[y] = static_cast<std::uint8_t>(std::uint64_t{y} * 255 / f.height);
    // Runs from 64 to at most 190, so the blue channel stays in the middle range.
    for (std::uint32_t d = 0; d < f.width + f.height; ++d)
        diagonal[d] = static_cast<std::uint8_t>(std::uint64_t{d} * 127 / (f.width + f.height) + 64);
    return jpeg_from_rows(f.width, f.height, f.channels, f.progressive, f.full444,
                          [&](std::uint32_t y, std::uint8_t* out) {
                              for (std::uint32_t x = 0; x < f.width; ++x) {
                                  // A texture of 0 to 15: x = 3, y = 2 gives (39 ^ 14) & 15 = 9.
                                  // Added to a gradient near its top it wraps, so 254 + 15 is
                                  // stored as 13.
                                  const auto fine =
                                      static_cast<std::uint8_t>(((x * 13) ^ (y * 7)) & 15);
                                  if (f.channels == 1) {
                                      out[x] = static_cast<std::uint8_t>(across[x] + fine);
                                      continue;
                                  }
                                  std::uint8_t* p = out + std::size_t{x} * 3;
                                  p[0] = static_cast<std::uint8_t>(across[x] + fine);
                                  p[1] = static_cast<std::uint8_t>(along[y] + fine);
                                  // x + y is at most width + height - 2, inside the table.
                                  p[2] = diagonal[x + y];
                              }
                          });
}

namespace {
// libpng hands over the output in pieces; the io pointer is the string registered with
// png_set_write_fn.
void png_append(png_structp png, png_bytep data, png_size_t n) {
    auto* out = static_cast<std::string*>(png_get_io_ptr(png));
    out->append(reinterpret_cast<const char*>(data), n);
}
// Nothing is buffered outside the string, so there is nothing to flush.
void png_flush(png_structp) {}
}  // namespace

std::string png_of(const Image& img) {
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back here, where the structures are released before the
    // error becomes an exception.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw std::runtime_error("png encode");
    }
    png_set_write_fn(png, &out, png_append, png_flush);
    const int type = img.channels == 1   ? PNG_COLOR_TYPE_GRAY
                     : img.channels == 2 ? PNG_COLOR_TYPE_GRAY_ALPHA
                     : img.channels == 3 ? PNG_COLOR_TYPE_RGB
                                         : PNG_COLOR_TYPE_RGBA;
    png_set_IHDR(png, info, img.width, img.height, 8, type, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (std::uint32_t y = 0; y < img.height; ++y) {
        png_write_row(png, const_cast<png_bytep>(img.row(y)));
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

std::vector<std::uint8_t> exif_block(int orientation, bool le, int entries_before,
                                     bool long_value) {
    std::vector<std::uint8_t> b = {'E', 'x', 'i', 'f', 0, 0};
    // Byte order applies to each number separately: 0x0112 is stored as 12 01 in little-endian and
    // 01 12 in big-endian.
    auto p16 = [&](unsigned v) {
        if (le) {
            b.push_back(v & 0xFF);
            b.push_back((v >> 8) & 0xFF);
        } else {
            b.push_back((v >> 8) & 0xFF);
            b.push_back(v & 0xFF);
        }
    };
    auto p32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            const int shift = le ? 8 * i : 8 * (3 - i);
            b.push_back(static_cast<std::uint8_t>((v >> shift) & 0xFF));
        }
    };
    b.push_back(le ? 'I' : 'M');
    b.push_back(le ? 'I' : 'M');
    p16(42);
    // Offsets count from the byte order mark, not from the Exif prefix, so 8 points just past this
    // header, at byte 14 of the block.
    p32(8);
    p16(static_cast<unsigned>(entries_before + 1));
    for (int i = 0; i < entries_before; ++i) {  // ImageWidth, LONG
        p16(0x0100);
        p16(4);
        p32(1);
        p32(1234);
    }
    p16(0x0112);
    p16(long_value ? 4 : 3);
    p32(1);
    if (long_value) {
        p32(static_cast<std::uint32_t>(orientation));
    } else {
        p16(static_cast<unsigned>(orientation));
        // A SHORT sits at the start of the four-byte value field, and the padding keeps the entry
        // at 12 bytes. Big-endian 6 is 00 06 00 00 here but 00 00 00 06 as a LONG.
        p16(0);
    }
    p32(0);  // no next IFD
    return b;
}

std::string with_app1(const std::string& jpeg, const std::vector<std::uint8_t>& block) {
    // The segment length counts its own two bytes but not the marker, so a 44-byte block is stored
    // as 00 2E. The field holds 16 bits, which limits a block to 65533 bytes.
    const std::size_t len = block.size() + 2;
    std::string seg = {'\xFF', '\xE1', static_cast<char>(len >> 8), static_cast<char>(len & 0xFF)};
    seg.append(reinterpret_cast<const char*>(block.data()), block.size());
    // The segment goes ahead of those already present, so after two calls the block added last
    // comes first.
    return jpeg.substr(0, 2) + seg + jpeg.substr(2);
}

std::string quiet_noise(std::size_t n, std::uint32_t seed) {
    std::string s(n, '\0');
    std::mt19937 rng(seed);
    for (auto& c : s)
        c = static_cast<char>(rng() % 0xFF);  // never FF
    return s;
}

void write_file(const fs::path& p, const std::string& bytes) {
    // Opening a stream does not create folders; ones that already exist are no error.
    fs::create_directories(p.parent_path());
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!f)
        throw std::runtime_error("write " + p.string());
}

std::string read_all(const fs::path& p) {
    return kev::testing::read_bytes(p);
}

}  // namespace kev::ops::photos::test
