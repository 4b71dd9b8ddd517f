// Micro-benchmarks of the resampler and the grey conversion on photo-sized buffers.
#include <benchmark/benchmark.h>

#include <random>

#include "ops/photos/grey.h"
#include "ops/photos/image_hashes.h"
#include "ops/photos/lanczos.h"

namespace {

using kev::ops::photos::Image;

Image noise(std::uint32_t w, std::uint32_t h, std::uint32_t c) {
    Image img{w, h, c, std::vector<std::uint8_t>(std::size_t{w} * h * c)};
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

}  // namespace
