// Built with -fno-fast-math -ffp-contract=off (see lanczos.cpp).
#include "ops/photos/image_hashes.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>
#include <span>

#include "ops/photos/grey.h"
#include "ops/photos/image_rows.h"
#include "ops/photos/lanczos.h"
#include "util/digest.h"
#include "util/file_io.h"
#include "util/text.h"

namespace kev::ops::photos {

namespace {

// Shrinks the grey picture to 4n × 4n and keeps the n × n lowest frequencies of its DCT, one bit
// for each. The order of the additions and the double arithmetic are part of the result: a
// regrouped sum can round differently and flip a bit that lies near the median.
std::string phash_of_grey(const Image& grey, int n) {
    const int size = 4 * n;
    const Image small =
        resample_lanczos3(grey, static_cast<std::uint32_t>(size), static_cast<std::uint32_t>(size));
    auto p = [&](int y, int x) {
        return static_cast<double>(small.pixels[std::size_t(y) * size + std::size_t(x)]);
    };
    // The cosines of cos((2k + 1)·u·π / 8n), a row for each frequency u. With n = 8 there are 8
    // rows of 32, and the divisor is 64.
    std::vector<double> cosines(std::size_t(n) * size);
    for (int u = 0; u < n; ++u) {
        for (int k = 0; k < size; ++k) {
            const double arg = static_cast<double>((2 * k + 1) * u) * std::numbers::pi /
                               static_cast<double>(8 * n);
            cosines[std::size_t(u) * size + k] = std::cos(arg);
        }
    }
    auto cos_at = [&](int u, int k) { return cosines[std::size_t(u) * size + std::size_t(k)]; };
    // The transform is done one axis at a time: first down the columns, then along the rows of
    // that result. For n = 8 this takes 8·32·32 + 8·8·32 = 10240 products instead of 65536 cosine
    // pairs.
    std::vector<double> rows(std::size_t(n) * size);
    for (int u = 0; u < n; ++u) {
        for (int x = 0; x < size; ++x) {
            double sum = 0.0;
            for (int y = 0; y < size; ++y)
                sum = sum + cos_at(u, y) * p(y, x);
            rows[std::size_t(u) * size + x] = sum;
        }
    }
    std::vector<double> d(std::size_t(n) * n);
    for (int u = 0; u < n; ++u) {
        for (int v = 0; v < n; ++v) {
            double sum = 0.0;
            for (int x = 0; x < size; ++x)
                sum = sum + rows[std::size_t(u) * size + x] * cos_at(v, x);
            // The 4 is the factor 2 of each axis. It scales the coefficients and their median
            // alike, so it does not affect the bits.
            d[std::size_t(u) * n + v] = 4.0 * sum;
        }
    }
    std::vector<double> sorted = d;
    std::sort(sorted.begin(), sorted.end());
    // The count n·n is even for n 8 or 16, so the median is the mean of the two middle values: for
    // 64 coefficients, sorted[31] and sorted[32]. A copy is sorted because d must keep its order
    // for the bits.
    const std::size_t half = sorted.size() / 2;
    const double m = (sorted[half - 1] + sorted[half]) * 0.5;
    std::vector<bool> bits(d.size());
    // The test is strict: a coefficient equal to the median gives 0.
    for (std::size_t i = 0; i < d.size(); ++i)
        bits[i] = d[i] > m;
    return bits_to_hex(bits);
}

std::string dhash_of_grey(const Image& grey) {
    // Seventeen columns give sixteen neighbouring pairs in a row, and 16 rows of them make 256
    // bits. A bit is 1 where the right pixel is brighter; equal pixels give 0. The pair at row 1,
    // columns 2 and 3, is bit 18.
    const Image small = resample_lanczos3(grey, 17, 16);
    std::vector<bool> bits(256);
    for (int r = 0; r < 16; ++r) {
        const std::uint8_t* row = small.row(static_cast<std::uint32_t>(r));
        for (int c = 0; c < 16; ++c)
            bits[std::size_t(16 * r + c)] = row[c] < row[c + 1];
    }
    return bits_to_hex(bits);
}

}  // namespace

std::string bits_to_hex(const std::vector<bool>& bits) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bits.size() / 4);
    // Written as i + 3 < size so that an empty vector does not wrap round. Bits left over after
    // the last full group of four are dropped. The group 1, 0, 1, 1 gives 11, the digit b.
    for (std::size_t i = 0; i + 3 < bits.size(); i += 4) {
        const int v = (bits[i] << 3) | (bits[i + 1] << 2) | (bits[i + 2] << 1) | int(bits[i + 3]);
        out.push_back(digits[v]);
    }
    return out;
}

// A grey picture is used as it is: the copy of a large one would cost as much again.
std::string phash_hex(const Image& img, int n) {
    return img.channels == 1 ? phash_of_grey(img, n) : phash_of_grey(to_grey(img), n);
}

std::string dhash_hex(const Image& img) {
    return img.channels == 1 ? dhash_of_grey(img) : dhash_of_grey(to_grey(img));
}

Result<ImageHashes> image_hashes_of_bytes(std::string_view bytes) {
    const std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                             bytes.size());
    ImageHashes out;
    // Both the decode and the resampling allocate by picture size, so running out of memory is
    // reported as an error of this image instead of ending the caller's work.
    try {
        // Only the grey picture is held: a camera photo is taken row by row.
        auto decoded = decode_grey_bounded(data);
        if (!decoded)
            return fail(Error("не читается как изображение: " + decoded.error()));
        const Image grey = std::move(decoded.value());
        out.w = grey.width;
        out.h = grey.height;
        out.md5 = digest::md5_hex(bytes);
        // The three hashes share one grey picture, so the file is decoded once.
        out.ihash = phash_of_grey(grey, 16);
        out.ph64 = phash_of_grey(grey, 8);
        out.dhash = dhash_of_grey(grey);
    } catch (const std::bad_alloc&) {
        return fail(Error("не читается как изображение: недостаточно памяти"));
    }
    return out;
}

Result<ImageHashes> image_hashes_of_file(const std::filesystem::path& path) {
    auto bytes = fileio::read_file(path);
    if (!bytes)
        return fail(Error(bytes.error().top()));
    return image_hashes_of_bytes(bytes.value());
}

std::optional<std::vector<std::uint8_t>> parse_hex_bytes(std::string_view text, std::size_t n) {
    const std::string t = kev::text::trim(text);
    // The length is checked before the loop indexes 2i + 1. With n = 0 an empty text gives an
    // empty vector, not nothing.
    if (t.size() != 2 * n)
        return std::nullopt;
    std::vector<std::uint8_t> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        const int hi = kev::text::hex_value(t[2 * i]);
        const int lo = kev::text::hex_value(t[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        // Two digits make a byte, the first being the high half: "3f" gives 3·16 + 15 = 63.
        out[i] = static_cast<std::uint8_t>((hi << 4) | lo);
    }
    return out;
}

std::optional<unsigned> hash_distance(std::string_view a, std::string_view b) {
    // 32 bytes are 64 digits, so a 16-digit ph64 gives nothing here. The result runs from 0 for
    // equal hashes to 256; bytes 0f and 01 differ by 0e, which adds 3.
    const auto x = parse_hex_bytes(a, 32);
    const auto y = parse_hex_bytes(b, 32);
    if (!x || !y)
        return std::nullopt;
    unsigned d = 0;
    for (std::size_t i = 0; i < 32; ++i)
        d += std::popcount(static_cast<unsigned>((*x)[i] ^ (*y)[i]));
    return d;
}

}  // namespace kev::ops::photos
