#include "ops/photos/convert_photo.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "ops/photos/exif.h"
#include "ops/photos/huge_pages.h"
#include "ops/photos/image_decode.h"
#include "ops/photos/jpeg_codec.h"
#include "ops/photos/lanczos.h"
#include "ops/photos/orientation.h"
#include "ops/photos/raw_preview.h"
#include "ops/photos/webp_codec.h"
#include "ops/photos/webp_exif.h"
#include "util/file_io.h"

namespace kev::ops::photos {

namespace {

namespace fs = std::filesystem;

std::string lower_extension(const fs::path& p) {
    const std::string name = path_text(p.filename());
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return {};
    std::string ext = name.substr(dot + 1);
    for (char& c : ext) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return ext;
}

// Memory that one thread's conversions hand on to the next, so that the large buffers are
// not allocated, and their pages faulted in, afresh for every photo.
struct ByteBuffer {
    std::unique_ptr<std::uint8_t[]> data;
    std::size_t capacity = 0;
    std::size_t size = 0;

    // Room for n bytes; the first `size` bytes are kept.
    void reserve(std::size_t n) {
        if (n <= capacity)
            return;
        auto bigger = std::make_unique_for_overwrite<std::uint8_t[]>(n);
        advise_huge_pages(bigger.get(), n);
        if (size)
            std::memcpy(bigger.get(), data.get(), size);
        data = std::move(bigger);
        capacity = n;
    }
    std::span<const std::uint8_t> bytes() const { return {data.get(), size}; }
};

struct WorkerMemory {
    ByteBuffer file;
    std::vector<std::uint8_t> pixels;
    JpegDecodeMemory jpeg;
};

thread_local WorkerMemory worker_memory;

// At most `limit` bytes from the start of the file, into `out`.
Result<void, std::string> read_prefix(const fs::path& path, std::uint64_t limit, ByteBuffer& out) {
    struct File {
        std::FILE* f;
        ~File() {
            if (f)
                std::fclose(f);
        }
    } file{nullptr};
    out.size = 0;
    auto opened = fileio::open_regular_for_reading(path);
    if (!opened) {
        return fail(opened.error() == fileio::NOT_REGULAR_FILE
                        ? std::string(fileio::NOT_REGULAR_FILE_TEXT)
                        : fileio::errno_text(opened.error()));
    }
    file.f = ::fdopen(*opened, "rb");
    if (!file.f) {
        const int err = errno;
        ::close(*opened);
        return fail(fileio::errno_text(err));
    }
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    // The expected size is read straight into place, and one byte more tells whether the
    // file ends there; only a file that has grown since is read on in pieces (one that has
    // shrunk ends early).
    const std::size_t expected =
        ec ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(size, limit));
    out.reserve(expected);
    auto read_into = [&](std::uint8_t* dst, std::size_t want) -> Result<std::size_t, std::string> {
        const std::size_t got = std::fread(dst, 1, want, file.f);
        if (got < want && std::ferror(file.f))
            return fail(fileio::errno_text(errno ? errno : EIO));
        return got;
    };
    auto got = read_into(out.data.get(), expected);
    if (!got)
        return fail(std::move(got.error()));
    out.size = *got;
    if (out.size < expected || out.size >= limit)
        return {};
    std::uint8_t probe = 0;
    got = read_into(&probe, 1);
    if (!got)
        return fail(std::move(got.error()));
    if (*got == 0)
        return {};
    out.reserve(std::max<std::size_t>(out.size + (1 << 16), out.size * 2));
    out.data[out.size++] = probe;
    while (out.size < limit) {
        const auto want =
            static_cast<std::size_t>(std::min<std::uint64_t>(1 << 16, limit - out.size));
        if (out.size + want > out.capacity)
            out.reserve(std::max(out.size + want, out.size * 2));
        got = read_into(out.data.get() + out.size, want);
        if (!got)
            return fail(std::move(got.error()));
        out.size += *got;
        if (*got < want)
            break;
    }
    return {};
}

// A picture turned upright and fitted into the box while it decodes, so the full-size pixels
// are never held: the values are the same as from the whole image turned and resampled.
struct StreamFit {
    std::optional<std::string> error;  // the decode failed
    bool decoded = true;               // false when the error is not the decode's
    std::optional<Image> pixels;       // without error, nothing when the change of size
                                       // does not stream
    JpegSize size;                     // of the whole picture
};

StreamFit decode_fitted(std::span<const std::uint8_t> bytes, JpegStrictness strictness,
                        int orientation) {
    // The fitted pixels go into this thread's reused memory.
    std::vector<std::uint8_t>& storage = worker_memory.pixels;
    StreamFit out;
    auto reader = JpegRowReader::open(bytes, strictness, &worker_memory.jpeg);
    if (!reader) {
        out.error = std::move(reader.error());
        return out;
    }
    JpegRowReader& rows = *reader.value();
    out.size = {rows.width(), rows.height()};
    const bool turned = orientation_swaps_sides(orientation);
    const Size fit =
        fit_into({turned ? rows.height() : rows.width(), turned ? rows.width() : rows.height()},
                 PREP_MAX_SIDE);
    if (!lanczos3_streams_oriented(rows.width(), rows.height(), rows.channels(), orientation,
                                   fit.width, fit.height))
        return out;
    const std::size_t fitted = std::size_t{fit.width} * fit.height * rows.channels();
    if (storage.capacity() < fitted) {
        std::vector<std::uint8_t> room;
        room.reserve(fitted);
        advise_huge_pages(room.data(), room.capacity());
        storage = std::move(room);
    }
    auto small =
        resample_lanczos3_stream_oriented(rows.width(), rows.height(), rows.channels(), orientation,
                                          rows, fit.width, fit.height, &storage);
    if (auto done = rows.finish(); !done) {
        if (small)
            storage = std::move(small->pixels);
        out.error = std::move(done.error());
        return out;
    }
    if (!small) {
        out.error = "изображение не уменьшается";
        out.decoded = false;
        return out;
    }
    out.pixels = std::move(*small);
    return out;
}

int orientation_of(std::span<const std::uint8_t> jpeg) {
    const auto exif = exif_app1_payload(jpeg);
    return exif ? exif_orientation(*exif).value_or(0) : 0;
}

// A RAW preview decoded for the choice goes straight to its final size, turned upright.
FittedDecode fitted_preview(std::span<const std::uint8_t> bytes) {
    FittedDecode f;
    StreamFit s = decode_fitted(bytes, JpegStrictness::Strict, orientation_of(bytes));
    if (s.error) {
        if (s.decoded)
            f.state = FittedDecode::State::Failed;
        return f;
    }
    if (!s.pixels)
        return f;
    f.state = FittedDecode::State::Done;
    f.size = s.size;
    f.pixels = std::move(*s.pixels);
    return f;
}

// What the source gives: JPEG bytes, and their pixels when the RAW choice decoded them.
struct JpegSource {
    std::string made;                    // bytes made here (PNG sources)
    std::span<const std::uint8_t> view;  // the JPEG bytes: in `made` or in the file read
    std::optional<Image> decoded;
    bool fitted = false;  // `decoded` is already at its final size
    bool raw = false;     // a preview chosen from a RAW file, which has its own rule for damage

    std::span<const std::uint8_t> bytes() const { return view; }
};

Result<JpegSource> jpeg_source(const PrepJob& job, const std::string& name) {
    const std::string ext = lower_extension(job.source);
    auto skipped = [&](const std::string& cause) {
        return fail(Error(fmt::format("Пропущен {}: {}", name, cause)));
    };
    const bool raw = ext != "jpg" && ext != "jpeg" && ext != "png";
    const std::uint64_t limit = (!raw || ext == "cr3") ? UINT64_MAX : RAW_SCAN_LIMIT;
    ByteBuffer& file = worker_memory.file;
    if (auto read = read_prefix(job.source, limit, file); !read)
        return skipped("файл не найден/не читается: " + read.error());

    JpegSource src;
    if (ext == "jpg" || ext == "jpeg") {
        src.view = file.bytes();
        return src;
    }
    if (ext == "png") {
        // The pixels are made RGB before they are encoded: the limit counts that buffer.
        auto img = decode_image(file.bytes(), PixelLimit{DECODE_MEMORY_LIMIT, 0, 3, false});
        if (!img)
            return skipped("png не читается: " + img.error());
        auto jpeg = encode_jpeg(to_rgb(std::move(img.value())), PNG_REENCODE_QUALITY,
                                Chroma::Subsampled420);
        if (!jpeg)
            return skipped("png не читается: " + jpeg.error());
        src.made = std::move(jpeg.value());
        src.view = bytes_of(src.made);
        return src;
    }
    auto preview = choose_raw_preview(file.bytes(), fitted_preview);
    if (!preview)
        return skipped("в RAW не найдено встроенное JPEG-изображение");
    src.raw = true;
    src.view = file.bytes().subspan(preview->run.begin, preview->run.length);
    src.decoded = std::move(preview->pixels);
    src.fitted = preview->fitted;
    return src;
}

Status convert(const PrepJob& job) {
    const std::string name = path_text(job.source.filename());
    const std::string full = path_text(job.source);
    auto failed = [&](const std::string& cause) {
        return fail(Error(fmt::format("Ошибка {}: {}", full, cause)));
    };

    auto src = jpeg_source(job, name);
    if (!src)
        return fail(std::move(src.error()));

    std::optional<std::vector<std::uint8_t>> exif = exif_app1_payload(src->bytes());
    // 0 when there is none; only 2 to 8 move pixels.
    const int orientation = exif ? exif_orientation(*exif).value_or(0) : 0;
    if (exif)
        exif_reset_orientation(*exif);

    // A cut or damaged JPEG would still give a picture with a flat grey rest, and be uploaded
    // as if it were good.
    const JpegStrictness strictness = src->raw ? JpegStrictness::Lenient : JpegStrictness::Strict;
    Image img;
    bool fitted_already = false;
    if (src->decoded) {
        img = std::move(*src->decoded);
        fitted_already = src->fitted;
    } else {
        StreamFit s = decode_fitted(src->bytes(), strictness, orientation);
        if (s.error)
            return failed(*s.error);
        if (s.pixels) {
            img = std::move(*s.pixels);
            fitted_already = true;
        }
    }
    if (!fitted_already && img.pixels.empty()) {
        auto decoded = decode_jpeg(src->bytes(), strictness, &worker_memory.jpeg);
        if (!decoded)
            return failed(decoded.error());
        img = std::move(decoded.value());
    }
    src->made = std::string();
    src->view = {};

    if (!fitted_already) {
        img = apply_orientation(std::move(img), orientation);
        const Size fitted = fit_into({img.width, img.height}, PREP_MAX_SIDE);
        if (fitted.width != img.width || fitted.height != img.height) {
            img = resample_lanczos3(img, fitted.width, fitted.height);
        }
    }
    Image rgb = to_rgb(std::move(img));
    auto webp = encode_webp_rgb(rgb, PREP_WEBP_QUALITY);
    if (rgb.pixels.capacity() > worker_memory.pixels.capacity())
        worker_memory.pixels = std::move(rgb.pixels);
    if (!webp)
        return failed(webp.error());
    if (exif)
        append_exif_chunk(webp.value(), *exif);

    // The folder is the preparation's to make, below the order folder only: made here, it
    // would come back, empty but for this file, at the old path of an order renamed meanwhile.
    if (auto st = fileio::write_file_atomic(job.output, webp.value()); !st) {
        return failed(st.error().top());
    }
    return ok_status();
}

}  // namespace

std::string path_text(const fs::path& p) {
    const std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
}

Size fit_into(Size size, std::uint32_t box) {
    const double ratio =
        std::min(static_cast<double>(box) / size.width, static_cast<double>(box) / size.height);
    const auto side = [&](std::uint32_t v) {
        const double r = std::round(v * ratio);
        return r < 1.0 ? 1u : static_cast<std::uint32_t>(r);
    };
    return {side(size.width), side(size.height)};
}

void release_conversion_memory() {
    worker_memory = WorkerMemory{};
}

Status convert_photo(const PrepJob& job, ScratchSpace* space) {
    // The run's space may be gone before this thread's memory is.
    struct SharedSpace {
        explicit SharedSpace(ScratchSpace* s) { worker_memory.jpeg.use_scratch_space(s); }
        ~SharedSpace() { worker_memory.jpeg.use_scratch_space(nullptr); }
    } shared(space);
    try {
        return convert(job);
    } catch (const std::bad_alloc&) {
        return fail(Error(fmt::format("Ошибка {}: недостаточно памяти", path_text(job.source))));
    } catch (const std::exception& e) {
        return fail(Error(fmt::format("Ошибка {}: {}", path_text(job.source), e.what())));
    }
}

}  // namespace kev::ops::photos
