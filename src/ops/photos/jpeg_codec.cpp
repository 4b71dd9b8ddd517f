/*
 * Runs libjpeg for four jobs: a whole decode into an Image, a decode handed out row by row, a
 * check at 1/8 size that keeps no picture, and a read of the size in the header. Each has an
 * ErrorSink, installed before its decoder is created. A fatal error leaves its text there and
 * jumps to the latest setjmp; a warning that means lost image data sets a flag, which is judged
 * after jpeg_finish_decompress. The two decodes give grey or RGB, with CMYK and YCCK multiplied
 * down to RGB.
 */
#include "ops/photos/jpeg_codec.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include "util/file_io.h"

namespace kev::ops::photos {

namespace {

struct ErrorSink {
    // Must stay the first member: libjpeg hands back a pointer to mgr, and sink_of casts it to the
    // whole sink.
    jpeg_error_mgr mgr{};
    std::jmp_buf jump{};
    char text[512] = {};  // Russian texts take two bytes a letter
    // Set by the first warning that damage_text has words for; later ones do not replace its text.
    bool damaged = false;
    bool in_header = false;  // the markers before the first scan are being read
    char damage_text[160] = {};
};

ErrorSink* sink_of(j_common_ptr cinfo) {
    return reinterpret_cast<ErrorSink*>(cinfo->err);
}

// The temporary file of the decoder's arrays (see JpegDecodeMemory) failed: the errno is the
// message's first number.
const char* scratch_failure(int code) {
    // Null means that the code is none of these three, and on_error goes on to libjpeg's own text.
    switch (code) {
        case JERR_TFILE_CREATE:
            return "не удалось создать временный файл для декодирования";
        case JERR_TFILE_WRITE:
            return "не удалось записать временный файл для декодирования";
        case JERR_TFILE_READ:
            return "не удалось прочитать временный файл для декодирования";
        default:
            return nullptr;
    }
}

// Kept apart from on_error so that the string is gone before the error jump.
void write_scratch_failure(ErrorSink& s, const char* what, int err) {
    try {
        const std::string why = fileio::os_error_text(err);
        std::snprintf(s.text, sizeof s.text, "%s: %s", what, why.c_str());
    } catch (...) {
        std::snprintf(s.text, sizeof s.text, "%s", what);
    }
}

// libjpeg expects error_exit not to return. The text is written before the jump, since the code
// after setjmp reads nothing else. The jump runs no destructors, so no object that needs one may
// be alive in the frames it skips.
[[noreturn]] void on_error(j_common_ptr cinfo) {
    ErrorSink* s = sink_of(cinfo);
    const int code = cinfo->err->msg_code;
    if (code == JERR_NO_BACKING_STORE) {
        // The decoder's working memory would pass its limit.
        std::snprintf(s->text, sizeof s->text, "%s", IMAGE_TOO_LARGE);
    } else if (const char* what = scratch_failure(code)) {
        write_scratch_failure(*s, what, cinfo->err->msg_parm.i[0]);
    } else {
        cinfo->err->format_message(cinfo, s->text);
    }
    std::longjmp(s->jump, 1);
}

// The warnings that mean image data is missing or corrupt, in the user's words; nothing for
// the others. Bytes before a marker in the header (padding some writers leave before the
// scan) precede all image data; only after a scan do they mean its data ran on.
const char* damage_text(int code, bool in_header) {
    // Null leaves the picture counted as undamaged: on_message adds to num_warnings, but a strict
    // decode still accepts the file.
    switch (code) {
        case JWRN_JPEG_EOF:
            return "данные JPEG обрываются";
        case JWRN_EXTRANEOUS_DATA:
            return in_header ? nullptr : "данные JPEG повреждены: лишние байты после данных скана";
        case JWRN_HIT_MARKER:
            return "данные JPEG повреждены: скан кончается раньше времени";
        case JWRN_MUST_RESYNC:
            return "данные JPEG повреждены: нарушен порядок маркеров перезапуска";
        case JWRN_NOT_SEQUENTIAL:
            return "данные JPEG повреждены: неверные параметры скана";
        case JWRN_BOGUS_PROGRESSION:
            return "данные JPEG повреждены: нарушен порядок прогрессивных сканов";
        case JWRN_HUFF_BAD_CODE:
        case JWRN_ARITH_BAD_CODE:
            return "данные JPEG повреждены: неверный код";
        default:
            return nullptr;
    }
}

void on_message(j_common_ptr cinfo, int level) {
    // libjpeg passes -1 for a warning about corrupt data and 0 or more for trace messages.
    if (level != -1)
        return;  // trace messages
    ErrorSink* s = sink_of(cinfo);
    cinfo->err->num_warnings++;
    if (s->damaged)
        return;
    if (const char* text = damage_text(cinfo->err->msg_code, s->in_header)) {
        s->damaged = true;
        std::snprintf(s->damage_text, sizeof s->damage_text, "%s", text);
    }
}

// Under the caller's setjmp.
void read_jpeg_header(jpeg_decompress_struct& cinfo) {
    ErrorSink* s = sink_of(reinterpret_cast<j_common_ptr>(&cinfo));
    // on_message reads this flag while jpeg_read_header runs. If an error jumps out, the flag
    // stays true, which does no harm because that decode is over.
    s->in_header = true;
    jpeg_read_header(&cinfo, TRUE);
    s->in_header = false;
}

// Replaces libjpeg's default, which prints the message to stderr.
void no_output(j_common_ptr) {}

// jpeg_std_error fills in the whole manager, so the three handlers must be set after it. All this
// precedes jpeg_create_decompress, which can itself raise an error through cinfo.err.
void install(ErrorSink& s, jpeg_decompress_struct& cinfo) {
    cinfo.err = jpeg_std_error(&s.mgr);
    s.mgr.error_exit = on_error;
    s.mgr.emit_message = on_message;
    s.mgr.output_message = no_output;
}

// Adobe CMYK files store inverted inks; a plain multiply gives the usual RGB.
void cmyk_to_rgb(const std::uint8_t* src, std::uint8_t* dst, std::size_t n, bool inverted) {
    for (std::size_t i = 0; i < n; ++i, src += 4, dst += 3) {
        unsigned c = src[0], m = src[1], y = src[2], k = src[3];
        // Brings both kinds to the inverted form, where 255 means no ink. With plain inks c = 0
        // and k = 0 both become 255, and red is (255·255 + 127) / 255 = 255; with c and k stored
        // inverted as 128 it is 16511 / 255 = 64.
        if (!inverted) {
            c = 255 - c;
            m = 255 - m;
            y = 255 - y;
            k = 255 - k;
        }
        dst[0] = static_cast<std::uint8_t>((c * k + 127) / 255);
        dst[1] = static_cast<std::uint8_t>((m * k + 127) / 255);
        dst[2] = static_cast<std::uint8_t>((y * k + 127) / 255);
    }
}

constexpr const char* CUT_SHORT = "данные JPEG обрываются";

// Reads the header and sets the output up; false when the pixels would exceed the decode
// limit. Must run under the caller's setjmp.
bool read_header(jpeg_decompress_struct& cinfo, std::span<const std::uint8_t> bytes,
                 const PixelLimit& limit) {
    // This first cap covers the header, before the size of the picture is known; the tighter one
    // below replaces it.
    cinfo.mem->max_memory_to_use = static_cast<long>(DECODE_MEMORY_LIMIT);
    // The source keeps a pointer to the bytes and does not copy them, so they must stay alive
    // until the decoder is done.
    jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
    read_jpeg_header(cinfo);
    // libjpeg turns YCCK into CMYK but not into RGB, so both are read as CMYK and cmyk_to_rgb does
    // the rest.
    const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    if (cinfo.jpeg_color_space == JCS_GRAYSCALE) {
        cinfo.out_color_space = JCS_GRAYSCALE;
    } else if (cmyk) {
        cinfo.out_color_space = JCS_CMYK;
    } else {
        cinfo.out_color_space = JCS_RGB;
    }
    cinfo.dct_method = JDCT_ISLOW;
    cinfo.do_fancy_upsampling = TRUE;
    // Fills in the output size and components without starting the decode, so that a picture too
    // large is turned away before jpeg_start_decompress allocates its buffers. CMYK counts here
    // with 4 channels, although the caller gets 3.
    jpeg_calc_output_dimensions(&cinfo);
    const auto channels = static_cast<std::uint64_t>(cinfo.output_components);
    if (!limit.allows(cinfo.output_width, cinfo.output_height, channels))
        return false;
    cinfo.mem->max_memory_to_use =
        static_cast<long>(limit.decoder_memory(cinfo.output_width, cinfo.output_height, channels));
    return true;
}

}  // namespace

// Lives on the heap and must not move: cinfo.err points into sink of the same object.
struct JpegRowReader::Impl {
    ErrorSink sink;
    jpeg_decompress_struct cinfo{};
    // Set once jpeg_create_decompress has returned, so the destructor does not destroy a decoder
    // whose creation failed.
    bool created = false;
    bool cmyk = false;
    JpegStrictness strictness = JpegStrictness::Lenient;
    std::vector<std::uint8_t> cmyk_row;
    std::vector<std::uint8_t> skip_row;
    std::optional<std::string> error;

    ~Impl() {
        if (created)
            jpeg_destroy_decompress(&cinfo);
    }
};

JpegRowReader::JpegRowReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
JpegRowReader::~JpegRowReader() = default;

Result<std::unique_ptr<JpegRowReader>, std::string> JpegRowReader::open(
    std::span<const std::uint8_t> bytes, JpegStrictness strictness, JpegDecodeMemory* memory,
    const PixelLimit& limit) {
    auto impl = std::make_unique<Impl>();
    impl->strictness = strictness;
    install(impl->sink, impl->cinfo);
    // Serves errors raised until open() returns. After that the saved jump is stale, so every
    // later call into libjpeg that can fail has to set its own. On failure impl frees the decoder
    // as it goes out of scope.
    if (setjmp(impl->sink.jump))
        return fail(std::string(impl->sink.text));
    jpeg_create_decompress(&impl->cinfo);
    impl->created = true;
    if (memory)
        memory->attach(reinterpret_cast<j_common_ptr>(&impl->cinfo));
    if (!read_header(impl->cinfo, bytes, limit))
        return fail(std::string(IMAGE_TOO_LARGE));
    // read_header chose the output colours, so this flag can be taken from them before the first
    // row.
    impl->cmyk = impl->cinfo.out_color_space == JCS_CMYK;
    jpeg_start_decompress(&impl->cinfo);
    if (impl->cmyk)
        impl->cmyk_row.resize(std::size_t{impl->cinfo.output_width} * 4);
    return std::unique_ptr<JpegRowReader>(new JpegRowReader(std::move(impl)));
}

std::uint32_t JpegRowReader::width() const {
    return impl_->cinfo.output_width;
}
std::uint32_t JpegRowReader::height() const {
    return impl_->cinfo.output_height;
}
std::uint32_t JpegRowReader::channels() const {
    // For CMYK the decoder yields 4 components, but next_row hands out 3.
    return impl_->cmyk ? 3u : static_cast<std::uint32_t>(impl_->cinfo.output_components);
}

namespace {

enum class ScanlineRead { Row, NoRow, ErrorExit };

// Kept apart from its callers so that nothing of theirs is live across the error jump.
ScanlineRead read_scanline(jpeg_decompress_struct* cinfo, ErrorSink* sink, JSAMPROW* row) {
    if (setjmp(sink->jump))
        return ScanlineRead::ErrorExit;
    return jpeg_read_scanlines(cinfo, row, 1) == 1 ? ScanlineRead::Row : ScanlineRead::NoRow;
}

}  // namespace

// Writes width() × channels() bytes to dst. The first failure is kept in error: later calls return
// false at once and finish() returns it. A call after the last row counts as such a failure too,
// so the caller should stop at height() rows.
bool JpegRowReader::next_row(std::uint8_t* dst) {
    Impl& m = *impl_;
    if (m.error)
        return false;
    if (m.cinfo.output_scanline >= m.cinfo.output_height) {
        m.error = std::string(CUT_SHORT);
        return false;
    }
    // CMYK rows need 4 bytes a pixel, more than dst has room for, so they pass through cmyk_row.
    JSAMPROW r = m.cmyk ? m.cmyk_row.data() : dst;
    switch (read_scanline(&m.cinfo, &m.sink, &r)) {
        case ScanlineRead::ErrorExit:
            m.error = std::string(m.sink.text);
            return false;
        case ScanlineRead::NoRow:
            m.error = std::string(CUT_SHORT);
            return false;
        case ScanlineRead::Row:
            break;
    }
    if (m.cmyk)
        cmyk_to_rgb(m.cmyk_row.data(), dst, m.cinfo.output_width, m.cinfo.saw_Adobe_marker);
    return true;
}

Result<void, std::string> JpegRowReader::finish() {
    Impl& m = *impl_;
    // Rows nobody asked for are still decoded: jpeg_finish_decompress raises an error when some
    // are left, and damage in them would otherwise go unnoticed.
    if (!m.error) {
        m.skip_row.resize(std::size_t{width()} * channels());
        while (m.cinfo.output_scanline < m.cinfo.output_height && next_row(m.skip_row.data())) {
        }
    }
    if (m.error)
        return fail(*m.error);
    // Set anew here because the last jump was saved in read_scanline, whose frame is gone. It must
    // come after the loop above, which overwrites it with each row.
    if (setjmp(m.sink.jump))
        return fail(std::string(m.sink.text));
    jpeg_finish_decompress(&m.cinfo);
    // Tested after the finish, which reads on to the end of the image and can still meet damage.
    // finish() is for one call: a second would reach jpeg_finish_decompress in a state it rejects
    // with an error.
    if (m.strictness == JpegStrictness::Strict && m.sink.damaged)
        return fail(std::string(m.sink.damage_text));
    return {};
}

Result<Image, std::string> decode_jpeg(std::span<const std::uint8_t> bytes,
                                       JpegStrictness strictness, JpegDecodeMemory* memory,
                                       const PixelLimit& limit) {
    // Everything with a destructor lives outside the setjmp region's scope changes.
    ErrorSink sink;
    jpeg_decompress_struct cinfo{};
    Image img;
    std::vector<std::uint8_t> cmyk_row;
    std::vector<JSAMPROW> rows;
    bool limit_hit = false;

    install(sink, cinfo);
    // Any fatal error below lands here, whatever step it came from. jpeg_destroy_decompress also
    // frees the decoder's working arrays.
    if (setjmp(sink.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return fail(std::string(sink.text));
    }
    jpeg_create_decompress(&cinfo);
    if (memory)
        memory->attach(reinterpret_cast<j_common_ptr>(&cinfo));
    limit_hit = !read_header(cinfo, bytes, limit);
    if (limit_hit) {
        jpeg_destroy_decompress(&cinfo);
        return fail(std::string(IMAGE_TOO_LARGE));
    }
    const bool cmyk = cinfo.out_color_space == JCS_CMYK;
    jpeg_start_decompress(&cinfo);

    img.width = cinfo.output_width;
    img.height = cinfo.output_height;
    img.channels = cmyk ? 3u : static_cast<std::uint32_t>(cinfo.output_components);
    img.pixels.resize(img.pixel_count() * img.channels);
    if (cmyk) {
        cmyk_row.resize(std::size_t{img.width} * 4);
        while (cinfo.output_scanline < cinfo.output_height) {
            JSAMPROW r = cmyk_row.data();
            const JDIMENSION y = cinfo.output_scanline;
            if (jpeg_read_scanlines(&cinfo, &r, 1) != 1)
                break;
            cmyk_to_rgb(cmyk_row.data(), img.row(y), img.width, cinfo.saw_Adobe_marker);
        }
    } else {
        // The pointers go into img.pixels, so they are taken after the resize and the pixels must
        // not be reallocated while rows is in use.
        rows.resize(img.height);
        for (std::uint32_t y = 0; y < img.height; ++y)
            rows[y] = img.row(y);
        while (cinfo.output_scanline < cinfo.output_height) {
            // One call may deliver fewer rows than asked for. If 16 of 100 come, output_scanline
            // is 16 and the next call starts at rows[16] with 84 to go.
            const JDIMENSION got = jpeg_read_scanlines(&cinfo, rows.data() + cinfo.output_scanline,
                                                       cinfo.output_height - cinfo.output_scanline);
            if (got == 0)
                break;
        }
    }
    // Missing rows fail in lenient mode too; strictness decides only about damage that libjpeg
    // filled in by itself.
    if (cinfo.output_scanline < cinfo.output_height) {
        jpeg_destroy_decompress(&cinfo);
        return fail(std::string(CUT_SHORT));
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    if (strictness == JpegStrictness::Strict && sink.damaged) {
        return fail(std::string(sink.damage_text));
    }
    return img;
}

// Takes no strictness: any damage fails the check. The caller's row buffer is resized to the
// scaled width and each row overwrites the last.
Result<JpegSize, std::string> check_jpeg(std::span<const std::uint8_t> bytes,
                                         JpegDecodeMemory* memory, std::vector<std::uint8_t>& row) {
    ErrorSink sink;
    jpeg_decompress_struct cinfo{};
    install(sink, cinfo);
    if (setjmp(sink.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return fail(std::string(sink.text));
    }
    jpeg_create_decompress(&cinfo);
    if (memory)
        memory->attach(reinterpret_cast<j_common_ptr>(&cinfo));
    cinfo.mem->max_memory_to_use = static_cast<long>(DECODE_MEMORY_LIMIT);
    jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
    read_jpeg_header(cinfo);
    // Taken from image_width and image_height, because the output size will be that of the reduced
    // picture.
    const JpegSize size{cinfo.image_width, cinfo.image_height};
    // The whole picture is what a full decode would have to hold.
    const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    const std::uint64_t channels = cinfo.jpeg_color_space == JCS_GRAYSCALE ? 1 : (cmyk ? 4 : 3);
    if (!fits_decode_limit(size.width, size.height, channels)) {
        jpeg_destroy_decompress(&cinfo);
        return fail(std::string(IMAGE_TOO_LARGE));
    }
    // A 4000 × 3000 photo comes out as 500 × 375, so little pixel work is left while its
    // compressed data is still read through. The scale must be set between the header and
    // jpeg_start_decompress.
    cinfo.scale_num = 1;
    cinfo.scale_denom = 8;
    jpeg_start_decompress(&cinfo);
    row.resize(std::size_t{cinfo.output_width} * static_cast<std::size_t>(cinfo.output_components));
    JSAMPROW r = row.data();
    while (cinfo.output_scanline < cinfo.output_height) {
        if (jpeg_read_scanlines(&cinfo, &r, 1) != 1)
            break;
    }
    if (cinfo.output_scanline < cinfo.output_height) {
        jpeg_destroy_decompress(&cinfo);
        return fail(std::string(CUT_SHORT));
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    if (sink.damaged)
        return fail(std::string(sink.damage_text));
    return size;
}

// The bytes may be just the start of a file, provided they reach the first scan, where
// jpeg_read_header stops. If they end sooner, libjpeg finds no image, raises an error, and the
// result is empty.
std::optional<JpegSize> read_jpeg_size(std::span<const std::uint8_t> bytes) {
    ErrorSink sink;
    jpeg_decompress_struct cinfo{};
    install(sink, cinfo);
    if (setjmp(sink.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return std::nullopt;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
    // TRUE asks for an image, so a stream that holds only tables is an error. The header is read
    // directly, without read_jpeg_header, as damage warnings are not looked at here.
    jpeg_read_header(&cinfo, TRUE);
    JpegSize size{cinfo.image_width, cinfo.image_height};
    jpeg_destroy_decompress(&cinfo);
    return size;
}

}  // namespace kev::ops::photos
