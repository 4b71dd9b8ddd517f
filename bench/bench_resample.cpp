// Micro-benchmarks of the resampler and the grey conversion on photo-sized buffers.
#include <benchmark/benchmark.h>

#include <fstream>
#include <random>
#include <span>
#include <sstream>
#include <string>

#include "ops/photos/grey.h"
#include "ops/photos/image_hashes.h"
#include "ops/photos/jpeg_codec.h"
#include "ops/photos/lanczos.h"

namespace {

using kev::ops::photos::Image;

// Times resampling, hashing and JPEG decoding at one photo size. The first two benchmarks run on
// generated noise, while the other three read a JPEG from a fixed path on disk. Input is prepared
// before the timing loop, so loading it is not measured, and results go through DoNotOptimize so
// that the compiler cannot drop the work. Both decode-and-fit variants aim at 3500 x 1968, which
// makes their times directly comparable, and the decode-only run shows how much of them is
// decoding.
Image noise(std::uint32_t w, std::uint32_t h, std::uint32_t c) {
    Image img{w, h, c, std::vector<std::uint8_t>(std::size_t{w} * h * c)};
    // The fixed seed gives the same picture on every run, so timings of two builds compare like
    // with like.
    std::mt19937 rng(1);
    for (auto& v : img.pixels)
        v = static_cast<std::uint8_t>(rng());
    return img;
}

void BM_FitPhoto(benchmark::State& state) {
    const Image src = noise(5640, 3172, 3);
    for (auto _ : state) {
        benchmark::DoNotOptimize(kev::ops::photos::resample_lanczos3(src, 3500, 1968));
    }
    // Items are source pixels, 17,890,080 an iteration, so the reported rate is input pixels per
    // second, whatever the target size.
    state.SetItemsProcessed(state.iterations() * 5640 * 3172);
}
BENCHMARK(BM_FitPhoto)->Unit(benchmark::kMillisecond);

void BM_HashesOfDecodedPhoto(benchmark::State& state) {
    const Image src = noise(5640, 3172, 3);
    for (auto _ : state) {
        benchmark::DoNotOptimize(kev::ops::photos::phash_hex(src, 16));
        benchmark::DoNotOptimize(kev::ops::photos::dhash_hex(src));
    }
}
BENCHMARK(BM_HashesOfDecodedPhoto)->Unit(benchmark::kMillisecond);

std::string photo_bytes() {
    // A file that cannot be opened gives an empty string here, not an exception.
    std::ifstream f("/usr/share/backgrounds/mate/abstract/Elephants_5640x3172.jpg",
                    std::ios::binary);
    std::ostringstream bytes;
    bytes << f.rdbuf();
    return bytes.str();
}

// The span borrows the string's bytes, so the string must outlive it; the callers keep theirs in a
// local for the whole loop.
std::span<const std::uint8_t> span_of(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Decode then fit, holding the whole picture.
void BM_DecodeThenFit(benchmark::State& state) {
    const std::string jpeg = photo_bytes();
    for (auto _ : state) {
        auto img = kev::ops::photos::decode_jpeg(span_of(jpeg));
        benchmark::DoNotOptimize(kev::ops::photos::resample_lanczos3(img.value(), 3500, 1968));
    }
}
BENCHMARK(BM_DecodeThenFit)->Unit(benchmark::kMillisecond);

// Fit while decoding, row by row.
void BM_DecodeWhileFitting(benchmark::State& state) {
    const std::string jpeg = photo_bytes();
    for (auto _ : state) {
        // Opened inside the loop because rows are consumed as they are read; the reader must stay
        // alive until finish(), since rows refers into it.
        auto reader = kev::ops::photos::JpegRowReader::open(span_of(jpeg));
        auto& rows = *reader.value();
        benchmark::DoNotOptimize(kev::ops::photos::resample_lanczos3_stream(
            rows.width(), rows.height(), rows.channels(), rows, 3500, 1968));
        benchmark::DoNotOptimize(rows.finish());
    }
}
BENCHMARK(BM_DecodeWhileFitting)->Unit(benchmark::kMillisecond);

void BM_DecodeOnly(benchmark::State& state) {
    const std::string jpeg = photo_bytes();
    for (auto _ : state)
        benchmark::DoNotOptimize(kev::ops::photos::decode_jpeg(span_of(jpeg)));
}
BENCHMARK(BM_DecodeOnly)->Unit(benchmark::kMillisecond);

}  // namespace
