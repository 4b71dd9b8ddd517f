#include "ops/engine/jpeg_check.h"

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <vector>

#include <sys/stat.h>

#include <jpeglib.h>

#include <fmt/format.h>

namespace kev::ops {

namespace {

struct Checker {
    jpeg_error_mgr mgr{};
    std::jmp_buf jump{};
};

[[noreturn]] void on_error(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<Checker*>(cinfo->err)->jump, 1);
}

// A warning (level -1) means damaged data: a cut file, a wrong marker. Trace messages are
// harmless.
void on_message(j_common_ptr cinfo, int level) {
    if (level < 0) {
        std::longjmp(reinterpret_cast<Checker*>(cinfo->err)->jump, 1);
    }
}

// The coefficient buffers a decode of this picture allocates: one 8 × 8 block of 16-bit
// values per block of each component when the picture has several scans; a picture of one
// scan is decoded row by row in a small buffer.
std::uint64_t decoder_memory_needed(const jpeg_decompress_struct& cinfo) {
    if (!jpeg_has_multiple_scans(const_cast<jpeg_decompress_struct*>(&cinfo))) {
        return 0;
    }
    std::uint64_t blocks = 0;
    for (int c = 0; c < cinfo.num_components; ++c) {
        const jpeg_component_info& comp = cinfo.comp_info[c];
        // Buffers are padded to whole MCU rows and columns.
        const std::uint64_t w =
            comp.width_in_blocks + static_cast<std::uint64_t>(comp.h_samp_factor);
        const std::uint64_t h =
            comp.height_in_blocks + static_cast<std::uint64_t>(comp.v_samp_factor);
        blocks += w * h;
    }
    return blocks * sizeof(JBLOCK);
}

}  // namespace

Status check_jpeg_decodes(std::string_view bytes) {
    if (bytes.size() < 4) {
        return fail("сервер прислал не JPEG");
    }
    Checker checker;
    jpeg_decompress_struct cinfo{};
    cinfo.err = jpeg_std_error(&checker.mgr);
    checker.mgr.error_exit = on_error;
    checker.mgr.emit_message = on_message;
    std::vector<JSAMPLE> row;
    // Nothing with a destructor lives between here and a longjmp.
    if (setjmp(checker.jump) != 0) {
        jpeg_destroy_decompress(&cinfo);
        return fail("сервер прислал повреждённый или неполный JPEG");
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()),
                 static_cast<unsigned long>(bytes.size()));
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&cinfo);
        return fail("сервер прислал не JPEG");
    }
    // A picture of many scans keeps every coefficient until its last scan; what it needs is
    // known from the header, before anything is allocated. A few megabytes can promise
    // gigabytes, which would end the process, and every later resume with it.
    if (decoder_memory_needed(cinfo) > JPEG_CHECK_MEMORY_BYTES) {
        const auto width = cinfo.image_width;
        const auto height = cinfo.image_height;
        jpeg_destroy_decompress(&cinfo);
        return fail(
            fmt::format("сервер прислал слишком большое изображение ({}×{})", width, height));
    }
    cinfo.mem->max_memory_to_use = static_cast<long>(JPEG_CHECK_MEMORY_BYTES);
    cinfo.scale_num = 1;
    cinfo.scale_denom = 8;
    cinfo.dct_method = JDCT_IFAST;
    cinfo.do_fancy_upsampling = FALSE;
    cinfo.out_color_space = JCS_GRAYSCALE;
    if (cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK) {
        cinfo.out_color_space = JCS_CMYK;
    }
    jpeg_start_decompress(&cinfo);
    row.resize(static_cast<std::size_t>(cinfo.output_width) *
               static_cast<std::size_t>(cinfo.output_components));
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW rows[1] = {row.data()};
        jpeg_read_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return ok_status();
}

namespace {

// Reads the header from the source already set up on cinfo.
std::optional<PixelSize> header_size(jpeg_decompress_struct& cinfo, Checker& checker) {
    if (setjmp(checker.jump) != 0) {
        return std::nullopt;
    }
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
        return std::nullopt;
    }
    return PixelSize{cinfo.image_width, cinfo.image_height};
}

// A file read through the system's own calls, so that nothing but the header is read.
class HeaderFile {
  public:
    explicit HeaderFile(const std::filesystem::path& file) : f_(std::fopen(file.c_str(), "rbe")) {}
    ~HeaderFile() {
        if (f_) {
            std::fclose(f_);
        }
    }
    HeaderFile(const HeaderFile&) = delete;
    HeaderFile& operator=(const HeaderFile&) = delete;
    std::FILE* get() const { return f_; }

  private:
    std::FILE* f_;
};

// The header's size read from the source set_source gives the decompressor.
template <class SetSource>
std::optional<PixelSize> header_size_of(SetSource set_source) {
    Checker checker;
    jpeg_decompress_struct cinfo{};
    cinfo.err = jpeg_std_error(&checker.mgr);
    checker.mgr.error_exit = on_error;
    checker.mgr.emit_message = on_message;
    jpeg_create_decompress(&cinfo);
    set_source(cinfo);
    const auto size = header_size(cinfo, checker);
    jpeg_destroy_decompress(&cinfo);
    return size;
}

}  // namespace

std::optional<PixelSize> jpeg_pixel_size(std::string_view bytes) {
    if (bytes.size() < 4) {
        return std::nullopt;
    }
    return header_size_of([&](jpeg_decompress_struct& cinfo) {
        jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()),
                     static_cast<unsigned long>(bytes.size()));
    });
}

std::optional<PixelSize> jpeg_file_pixel_size(const std::filesystem::path& file) {
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return std::nullopt;
    }
    const HeaderFile f(file);
    if (!f.get()) {
        return std::nullopt;
    }
    return header_size_of([&](jpeg_decompress_struct& cinfo) { jpeg_stdio_src(&cinfo, f.get()); });
}

}  // namespace kev::ops
