// Baseline JPEG encoding over libjpeg-turbo, of a whole image or of rows handed over one by
// one, the bytes going out in pieces as they are made.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "ops/photos/image.h"
#include "util/result.h"

namespace kev::ops::photos {

enum class Chroma { Subsampled420, Full444 };

// Baseline JPEG of a 1- or 3-channel image; quality scales the standard tables.
Result<std::string, std::string> encode_jpeg(const Image& img, int quality, Chroma chroma);

// Takes the next piece of the encoded bytes; 0, or the errno of a failure to keep them.
using JpegSink = std::function<int(std::span<const std::uint8_t>)>;

struct JpegEncodeFailure {
    bool feed = false;  // the rows could not be had (the feed knows why); `text` is empty
    std::string text;
};

// The same bytes as encode_jpeg of the image the rows make up (width × channels bytes each,
// 1 or 3 channels), handed to `sink` in pieces of at most 1 MiB.
Result<void, JpegEncodeFailure> encode_jpeg_rows(RowFeed& rows, std::uint32_t width,
                                                 std::uint32_t height, std::uint32_t channels,
                                                 int quality, Chroma chroma, const JpegSink& sink);

}  // namespace kev::ops::photos
