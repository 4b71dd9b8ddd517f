#include "ops/photos/convert_photo.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <new>
#include <optional>
#include <span>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "ops/photos/exif.h"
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

std::span<const std::uint8_t> as_bytes(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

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

// At most `limit` bytes from the start of the file.
Result<std::string, std::string> read_prefix(const fs::path& path, std::uint64_t limit) {
    struct File {
        std::FILE* f;
        ~File() {
            if (f)
                std::fclose(f);
        }
    } file{std::fopen(path.c_str(), "rb")};
    if (!file.f)
        return fail(fileio::errno_text(errno));
    std::string out;
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (!ec)
        out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(size, limit)));
    char buf[1 << 16];
    while (out.size() < limit) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buf, limit - out.size()));
        const std::size_t got = std::fread(buf, 1, want, file.f);
        out.append(buf, got);
        if (got < want) {
            if (std::ferror(file.f))
                return fail(fileio::errno_text(errno ? errno : EIO));
            break;
        }
    }
    return out;
}

// What the source gives: JPEG bytes, and their pixels when the RAW choice decoded them.
struct JpegSource {
    std::string bytes;
    std::optional<Image> decoded;
};

Result<JpegSource> jpeg_source(const PrepJob& job, const std::string& name) {
    const std::string ext = lower_extension(job.source);
    auto skipped = [&](const std::string& cause) {
        return fail(Error(fmt::format("Пропущен {}: {}", name, cause)));
    };
    const bool raw = ext != "jpg" && ext != "jpeg" && ext != "png";
    const std::uint64_t limit = (!raw || ext == "cr3") ? UINT64_MAX : RAW_SCAN_LIMIT;
    auto file = read_prefix(job.source, limit);
    if (!file)
        return skipped("файл не найден/не читается: " + file.error());

    JpegSource src;
    if (ext == "jpg" || ext == "jpeg") {
        src.bytes = std::move(file.value());
        return src;
    }
    if (ext == "png") {
        auto img = decode_image(as_bytes(file.value()));
        if (!img)
            return skipped("png не читается: " + img.error());
        auto jpeg = encode_jpeg(to_rgb(std::move(img.value())), PNG_REENCODE_QUALITY,
                                Chroma::Subsampled420);
        if (!jpeg)
            return skipped("png не читается: " + jpeg.error());
        src.bytes = std::move(jpeg.value());
        return src;
    }
    auto preview = choose_raw_preview(as_bytes(file.value()));
    if (!preview)
        return skipped("в RAW не найдено встроенное JPEG-изображение");
    src.bytes = file->substr(preview->run.begin, preview->run.length);
    src.decoded = std::move(preview->pixels);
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

    std::optional<std::vector<std::uint8_t>> exif = exif_app1_payload(as_bytes(src->bytes));
    // 0 when there is none; only 2 to 8 move pixels.
    const int orientation = exif ? exif_orientation(*exif).value_or(0) : 0;
    if (exif)
        exif_reset_orientation(*exif);

    Image img;
    bool fitted_already = false;
    if (src->decoded) {
        img = std::move(*src->decoded);
    } else if (orientation <= 1) {
        // Upright pictures are resampled while they decode, so the full-size pixels are
        // never held: the values are the same as from the whole image.
        auto reader = JpegRowReader::open(as_bytes(src->bytes));
        if (!reader)
            return failed(reader.error());
        JpegRowReader& rows = *reader.value();
        const Size fit = fit_into({rows.width(), rows.height()}, PREP_MAX_SIDE);
        if (lanczos3_streams(rows.width(), rows.height(), rows.channels(), fit.width, fit.height)) {
            auto small = resample_lanczos3_stream(rows.width(), rows.height(), rows.channels(),
                                                  rows, fit.width, fit.height);
            if (auto done = rows.finish(); !done)
                return failed(done.error());
            if (!small)
                return failed("изображение не уменьшается");
            img = std::move(*small);
            fitted_already = true;
        }
    }
    if (!fitted_already && img.pixels.empty()) {
        auto decoded = decode_jpeg(as_bytes(src->bytes));
        if (!decoded)
            return failed(decoded.error());
        img = std::move(decoded.value());
    }
    src->bytes = std::string();

    if (!fitted_already) {
        img = apply_orientation(std::move(img), orientation);
        const Size fitted = fit_into({img.width, img.height}, PREP_MAX_SIDE);
        if (fitted.width != img.width || fitted.height != img.height) {
            img = resample_lanczos3(img, fitted.width, fitted.height);
        }
    }
    auto webp = encode_webp_rgb(to_rgb(std::move(img)), PREP_WEBP_QUALITY);
    if (!webp)
        return failed(webp.error());
    if (exif)
        append_exif_chunk(webp.value(), *exif);

    std::error_code ec;
    fs::create_directories(job.output.parent_path(), ec);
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

Status convert_photo(const PrepJob& job) {
    try {
        return convert(job);
    } catch (const std::bad_alloc&) {
        return fail(Error(fmt::format("Ошибка {}: недостаточно памяти", path_text(job.source))));
    } catch (const std::exception& e) {
        return fail(Error(fmt::format("Ошибка {}: {}", path_text(job.source), e.what())));
    }
}

}  // namespace kev::ops::photos
