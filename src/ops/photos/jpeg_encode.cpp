/*
 * Feeds pixel rows one at a time to the JPEG library and passes the compressed bytes to a sink
 * through one reused buffer. The whole-image entry point wraps the image as a row feed and
 * collects the pieces in a string, so both entry points share one encoding path. Library errors
 * and sink failures leave by a long jump back into encode, which turns them into a failed result;
 * a feed that runs dry returns directly. The Encoder owned by the caller of encode then releases
 * the library's state.
 */
#include "ops/photos/jpeg_encode.h"

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <new>
#include <type_traits>
#include <vector>

// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include "util/file_io.h"

namespace kev::ops::photos {

namespace {

constexpr std::size_t PIECE = 1u << 20;

struct Encoder;

// The library's parts first, so that their pointers lead back to the rest.
struct ErrorPart {
    jpeg_error_mgr mgr{};
    std::jmp_buf jump{};
    char text[512] = {};
    int sink_error = 0;  // the errno of the sink's failure, which ended the encoding
};

struct Destination {
    jpeg_destination_mgr pub{};
    Encoder* owner = nullptr;
};

struct Encoder {
    ErrorPart err;
    Destination dest;
    std::vector<std::uint8_t> piece;
    const JpegSink* sink = nullptr;
    jpeg_compress_struct cinfo{};
    // Set only once jpeg_create_compress has returned, so an error inside that call leaves nothing
    // for the destructor to destroy.
    bool created = false;

    ~Encoder() {
        if (created)
            jpeg_destroy_compress(&cinfo);
    }
};

// The casts from cinfo->err and cinfo->dest need the first member to share its struct's address,
// which standard layout guarantees.
static_assert(std::is_standard_layout_v<ErrorPart> && std::is_standard_layout_v<Destination>);

Encoder& encoder_of(j_compress_ptr cinfo) {
    return *reinterpret_cast<Destination*>(cinfo->dest)->owner;
}

// Kept apart from on_encode_error so that the string is gone before the error jump.
void write_sink_failure(ErrorPart& e) {
    // Making the string may throw, and no exception may pass through the library's C frames, so a
    // fixed text stands in.
    try {
        std::snprintf(e.text, sizeof e.text, "%s", fileio::os_error_text(e.sink_error).c_str());
    } catch (...) {
        std::snprintf(e.text, sizeof e.text, "не удалось записать JPEG");
    }
}

[[noreturn]] void on_encode_error(j_common_ptr cinfo) {
    auto* e = reinterpret_cast<ErrorPart*>(cinfo->err);
    // A sink failure also arrives as JERR_FILE_WRITE; the errno text says more than the library's
    // message.
    if (e->sink_error != 0)
        write_sink_failure(*e);
    else
        cinfo->err->format_message(cinfo, e->text);
    std::longjmp(e->jump, 1);
}

void no_encode_output(j_common_ptr) {}

void init_destination(j_compress_ptr cinfo) {
    Encoder& e = encoder_of(cinfo);
    e.dest.pub.next_output_byte = e.piece.data();
    e.dest.pub.free_in_buffer = e.piece.size();
}

bool hand_on(Encoder& e, std::size_t n) {
    e.err.sink_error = (*e.sink)(std::span<const std::uint8_t>(e.piece.data(), n));
    return e.err.sink_error == 0;
}

// The library calls this when the buffer is full, so the whole piece goes out whatever
// free_in_buffer says. Returning FALSE would mean suspension, which the row loop does not handle.
boolean empty_output_buffer(j_compress_ptr cinfo) {
    Encoder& e = encoder_of(cinfo);
    if (!hand_on(e, e.piece.size()))
        ERREXIT(cinfo, JERR_FILE_WRITE);
    init_destination(cinfo);
    return TRUE;
}

// Hands on the filled part only: 2.5 MiB of output reaches the sink as 1, 1 and 0.5 MiB. The last
// piece can be empty.
void term_destination(j_compress_ptr cinfo) {
    Encoder& e = encoder_of(cinfo);
    if (!hand_on(e, e.piece.size() - e.dest.pub.free_in_buffer))
        ERREXIT(cinfo, JERR_FILE_WRITE);
}

// Rows of a whole image.
class ImageFeed final : public RowFeed {
  public:
    explicit ImageFeed(const Image& img) : img_(img) {}
    bool next_row(std::uint8_t* dst) override {
        if (next_ >= img_.height)
            return false;
        const std::uint8_t* src = img_.row(next_++);
        std::copy(src, src + img_.stride(), dst);
        return true;
    }

  private:
    const Image& img_;
    std::uint32_t next_ = 0;
};

// Everything with a destructor lives in `e`, outside the setjmp region's scope changes.
Result<void, JpegEncodeFailure> encode(Encoder& e, RowFeed& rows, std::uint32_t width,
                                       std::uint32_t height, std::uint32_t channels, int quality,
                                       Chroma chroma, std::vector<std::uint8_t>& row) {
    e.cinfo.err = jpeg_std_error(&e.err.mgr);
    e.err.mgr.error_exit = on_encode_error;
    e.err.mgr.output_message = no_encode_output;
    // Must be armed before jpeg_create_compress, which can already fail.
    if (setjmp(e.err.jump))
        return fail(JpegEncodeFailure{false, e.err.text});
    jpeg_create_compress(&e.cinfo);
    e.created = true;
    e.dest.owner = &e;
    e.dest.pub.init_destination = init_destination;
    e.dest.pub.empty_output_buffer = empty_output_buffer;
    e.dest.pub.term_destination = term_destination;
    e.cinfo.dest = &e.dest.pub;
    e.cinfo.image_width = width;
    e.cinfo.image_height = height;
    e.cinfo.input_components = static_cast<int>(channels);
    e.cinfo.in_color_space = channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&e.cinfo);
    jpeg_set_quality(&e.cinfo, quality, TRUE);
    // For RGB input the defaults sample luma 2x2 and chroma 1x1, which is 4:2:0; factors of 1
    // throughout keep chroma at full resolution.
    if (chroma == Chroma::Full444 && channels == 3) {
        for (int i = 0; i < e.cinfo.num_components; ++i) {
            e.cinfo.comp_info[i].h_samp_factor = 1;
            e.cinfo.comp_info[i].v_samp_factor = 1;
        }
    }
    jpeg_start_compress(&e.cinfo, TRUE);
    while (e.cinfo.next_scanline < e.cinfo.image_height) {
        // Pieces already handed to the sink stay there, so the caller is left with a truncated
        // JPEG.
        if (!rows.next_row(row.data()))
            return fail(JpegEncodeFailure{true, {}});
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&e.cinfo, &r, 1);
    }
    // Flushes the last piece through term_destination, so a sink failure here still jumps back and
    // is reported.
    jpeg_finish_compress(&e.cinfo);
    return {};
}

}  // namespace

Result<void, JpegEncodeFailure> encode_jpeg_rows(RowFeed& rows, std::uint32_t width,
                                                 std::uint32_t height, std::uint32_t channels,
                                                 int quality, Chroma chroma, const JpegSink& sink) {
    if (channels != 1 && channels != 3)
        return fail(JpegEncodeFailure{false, "неверный формат пикселей"});
    if (width == 0 || height == 0 || width > 65535 || height > 65535)
        return fail(JpegEncodeFailure{false, "размер изображения вне пределов JPEG (1–65535)"});
    Encoder e;
    e.piece.resize(PIECE);
    e.sink = &sink;
    std::vector<std::uint8_t> row(std::size_t{width} * channels);
    return encode(e, rows, width, height, channels, quality, chroma, row);
}

Result<std::string, std::string> encode_jpeg(const Image& img, int quality, Chroma chroma) {
    std::string out;
    const JpegSink keep = [&](std::span<const std::uint8_t> piece) {
        // Running out of memory becomes an errno, since the sink is called from inside the
        // library.
        try {
            out.append(reinterpret_cast<const char*>(piece.data()), piece.size());
        } catch (const std::bad_alloc&) {
            return ENOMEM;
        }
        return 0;
    };
    ImageFeed feed(img);
    auto done = encode_jpeg_rows(feed, img.width, img.height, img.channels, quality, chroma, keep);
    if (!done)
        return fail(std::move(done.error().text));
    return out;
}

}  // namespace kev::ops::photos
