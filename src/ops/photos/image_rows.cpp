/*
 * Hands out a picture's rows from one of two sources: a JpegRowReader that decodes as it goes, or
 * an Image decoded whole for the other formats. ImageRows::open sets exactly one of jpeg_ and
 * image_, and the other methods choose by which is set. The caller reads rows and then calls
 * finish(), because a JPEG error met on the way shows only there. The grey copy and the fitted
 * copy below are built on this, and both take a shortcut when whole() offers the picture.
 */
#include "ops/photos/image_rows.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "ops/photos/convert_photo.h"
#include "ops/photos/grey.h"
#include "ops/photos/lanczos.h"

namespace kev::ops::photos {

namespace {

// The streaming resampler keeps at most this of converted source rows.
constexpr std::uint64_t RESAMPLE_RING = 64u << 20;

}  // namespace

ImageRows::~ImageRows() = default;

Result<std::unique_ptr<ImageRows>, std::string> ImageRows::open(std::span<const std::uint8_t> bytes,
                                                                const RowWork& work) {
    std::unique_ptr<ImageRows> rows(new ImageRows());
    ImageFormat format = detect_format(bytes);
    if (format == ImageFormat::Unknown)
        format = work.fallback;
    if (format == ImageFormat::Jpeg) {
        // The reader is attached to memory_ of the same object. memory_ is declared before jpeg_,
        // so the reader is destroyed first; keep that order of the members.
        auto reader = JpegRowReader::open(bytes, work.strictness, &rows->memory_,
                                          row_limit(work.held_bytes_per_pixel, work.reserved));
        if (!reader)
            return fail(std::move(reader.error()));
        rows->jpeg_ = std::move(reader.value());
        return rows;
    }
    // The reserved bytes come off the bound first; they must not exceed it, as the subtraction is
    // unsigned.
    const PixelLimit limit{BOUNDED_DECODE_LIMIT - work.reserved, work.held_bytes_per_pixel, 0,
                           true};
    // The format settled above is passed as the fallback, so the second detection inside
    // decode_image comes to the same answer.
    auto img = decode_image(bytes, limit, work.strictness, format);
    if (!img)
        return fail(std::move(img.error()));
    rows->image_ = std::move(img.value());
    return rows;
}

std::uint32_t ImageRows::width() const {
    return jpeg_ ? jpeg_->width() : image_->width;
}
std::uint32_t ImageRows::height() const {
    return jpeg_ ? jpeg_->height() : image_->height;
}
std::uint32_t ImageRows::channels() const {
    return jpeg_ ? jpeg_->channels() : image_->channels;
}

bool ImageRows::next_row(std::uint8_t* dst) {
    if (jpeg_)
        return jpeg_->next_row(dst);
    // dst must hold one full row. Running past the last row is no error for a picture held whole.
    if (next_ >= image_->height)
        return false;
    std::memcpy(dst, image_->row(next_++), image_->stride());
    return true;
}

Result<void, std::string> ImageRows::finish() {
    if (jpeg_)
        return jpeg_->finish();
    // A picture held whole has met its errors in open(), so there is nothing left to report.
    return {};
}

const Image* ImageRows::whole() const {
    return image_ ? &*image_ : nullptr;
}

Result<Image, std::string> decode_grey_bounded(std::span<const std::uint8_t> bytes) {
    // A cut photo must not pass for one whose lower part is flat grey: its hashes would be
    // those of a picture nobody took.
    auto opened =
        ImageRows::open(bytes, RowWork{JpegStrictness::Strict, ImageFormat::Unknown, 1, 0});
    if (!opened)
        return fail(std::move(opened.error()));
    ImageRows& rows = *opened.value();
    if (const Image* whole = rows.whole())
        return to_grey(*whole);
    Image grey;
    grey.width = rows.width();
    grey.height = rows.height();
    grey.channels = 1;
    grey.pixels.resize(grey.pixel_count());
    std::vector<std::uint8_t> row(std::size_t{rows.width()} * rows.channels());
    for (std::uint32_t y = 0; y < grey.height; ++y) {
        // A failed row only ends the loop; the reason is kept by the reader and comes back from
        // finish(), which must therefore run before the grey picture is returned.
        if (!rows.next_row(row.data()))
            break;
        grey_row(row.data(), rows.channels(), grey.width, grey.row(y));
    }
    if (auto done = rows.finish(); !done)
        return fail(std::move(done.error()));
    return grey;
}

Result<FittedImage, std::string> decode_fitted_bounded(std::span<const std::uint8_t> bytes,
                                                       std::uint32_t box, bool enlarge,
                                                       JpegStrictness strictness,
                                                       ImageFormat fallback) {
    auto opened = ImageRows::open(bytes, RowWork{strictness, fallback, 0, RESAMPLE_RING});
    if (!opened)
        return fail(std::move(opened.error()));
    ImageRows& rows = *opened.value();
    FittedImage out;
    out.width = rows.width();
    out.height = rows.height();
    if (out.width == 0 || out.height == 0)
        return fail(std::string("изображение нулевого размера"));
    Size fit = fit_into({out.width, out.height}, box);
    // Without enlarge a picture already inside the box keeps its size: 800 × 600 with a box of
    // 1000 stays 800 × 600, and the rows need no resampling.
    if (!enlarge && std::max(out.width, out.height) <= box)
        fit = {out.width, out.height};
    const bool same = fit.width == out.width && fit.height == out.height;
    if (const Image* whole = rows.whole()) {
        out.pixels = same ? *whole : resample_lanczos3(*whole, fit.width, fit.height);
        return out;
    }
    if (!same && lanczos3_streams(out.width, out.height, rows.channels(), fit.width, fit.height)) {
        auto small = resample_lanczos3_stream(out.width, out.height, rows.channels(), rows,
                                              fit.width, fit.height);
        // The decoder is asked first: when its rows broke off, its text tells the cause, while the
        // resampler's empty result would hide it.
        if (auto done = rows.finish(); !done)
            return fail(std::move(done.error()));
        if (!small)
            return fail(std::string("изображение не уменьшается"));
        out.pixels = std::move(*small);
        return out;
    }
    // The picture itself, held whole: it must fit the bound as a whole decode would.
    opened.value().reset();
    auto img = decode_image(bytes, bounded_limit(0), strictness, fallback);
    if (!img)
        return fail(std::move(img.error()));
    out.pixels = same ? std::move(img.value()) : resample_lanczos3(*img, fit.width, fit.height);
    return out;
}

}  // namespace kev::ops::photos
