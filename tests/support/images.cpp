/*
 * Both public functions call grey_jpeg, which has libjpeg compress a uniform grey picture in
 * memory and copies the result into a string.
 */
#include "support/images.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include <jpeglib.h>

namespace kev::testing {

namespace {

std::string grey_jpeg(int w, int h, bool progressive) {
    jpeg_compress_struct c{};
    jpeg_error_mgr e{};
    c.err = jpeg_std_error(&e);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = static_cast<JDIMENSION>(w);
    c.image_height = static_cast<JDIMENSION>(h);
    c.input_components = 1;
    c.in_color_space = JCS_GRAYSCALE;
    // The defaults depend on in_color_space, set just before, and they clear the scan script, so
    // the progressive one is put in afterwards.
    jpeg_set_defaults(&c);
    if (progressive)
        jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    std::vector<unsigned char> row(static_cast<std::size_t>(w), 128);
    // One row serves for the whole height; each write advances next_scanline.
    while (c.next_scanline < c.image_height) {
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::string bytes(reinterpret_cast<char*>(out), size);
    // jpeg_mem_dest allocated this buffer with malloc, and destroying the compressor does not free
    // it.
    std::free(out);
    return bytes;
}

}  // namespace

std::string tiny_jpeg(int w, int h) {
    return grey_jpeg(w, h, false);
}

std::string tiny_progressive_jpeg(int w, int h) {
    return grey_jpeg(w, h, true);
}

}  // namespace kev::testing
