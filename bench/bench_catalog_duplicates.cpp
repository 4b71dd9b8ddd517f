// The push's duplicate test on made-up fingerprints: new photos against a journal of
// fingerprinted photos, none of them alike, so every file is compared with every entry (the
// worst case). Hash comparisons only, no decoding. Timed on one processor for the sizes given
// and for twice and four times as many of both.
// Run by hand: build/dev/bench/bench_catalog_duplicates [new] [journal] [rounds]
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "ops/catalog/photo_duplicates.h"

using namespace kev::ops::catalog;

namespace {

// Each digit uses the low four bits of a fresh draw, so the same seed repeats the same strings.
std::string random_hex(std::mt19937_64& rng, std::size_t digits) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out(digits, '0');
    for (char& c : out)
        c = DIGITS[rng() & 15];
    return out;
}

kev::ops::photos::ImageHashes random_hashes(std::mt19937_64& rng) {
    return {random_hex(rng, 32),
            random_hex(rng, 64),
            random_hex(rng, 16),
            random_hex(rng, 64),
            1200,
            1600};
}

struct Figure {
    double index_s = 0;
    double check_s = 0;
    std::size_t matches = 0;
};

// All random data is drawn before the clock starts. The index build and the checks are timed
// apart, because the first grows with the journal and the second with files × journal entries.
Figure run_once(std::size_t new_count, std::size_t journal_count, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    JournalPhotos photos;
    for (std::size_t i = 0; i < journal_count; ++i) {
        const auto h = random_hashes(rng);
        photos[std::to_string(100000 + i)] = JournalPhoto{
            h.md5, h.ihash, h.ph64, h.dhash, h.w,
            h.h,   1,       2,      3,       fmt::format("/root/Город/Школа/Учитель/{}.webp", i)};
    }
    std::vector<kev::ops::photos::ImageHashes> files;
    for (std::size_t i = 0; i < new_count; ++i)
        files.push_back(random_hashes(rng));

    Figure f;
    const auto t0 = std::chrono::steady_clock::now();
    const JournalPhotoIndex index(photos);
    const auto t1 = std::chrono::steady_clock::now();
    // Counting the matches makes use of each result and shows whether the data was unalike as
    // intended: the count should be 0. Formatting the path falls within the timed part.
    for (std::size_t i = 0; i < files.size(); ++i)
        if (index.first_match(files[i], fmt::format("/root/new/{}.jpg", i)))
            ++f.matches;
    const auto t2 = std::chrono::steady_clock::now();
    f.index_s = std::chrono::duration<double>(t1 - t0).count();
    f.check_s = std::chrono::duration<double>(t2 - t1).count();
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t new_count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 2000;
    const std::size_t journal_count = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 20000;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
    // Pinning happens only for the exact value 1; otherwise the scheduler may move the process
    // between processors.
    if (const char* pin = std::getenv("KEV_BENCH_PIN"); pin && std::string(pin) == "1") {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(0, &set);
        sched_setaffinity(0, sizeof set, &set);
    }
    std::printf("new\tjournal\tindex\tcheck\tindex+check\tper comparison\n");
    // Both counts grow together, so the pairs grow with the square: 40, 160 and 640 million by
    // default. A steady time per comparison means the cost follows the pairs.
    for (const std::size_t scale : {1u, 2u, 4u}) {
        std::vector<Figure> figures;
        // Each round has its own seed, so the median covers different data, yet another run
        // repeats the same rounds. At least one round is needed for the median below.
        for (int r = 0; r < rounds; ++r)
            figures.push_back(run_once(new_count * scale, journal_count * scale, 7 + r));
        // Sorting by the sum keeps both parts of the printed figure from one and the same run.
        std::sort(figures.begin(), figures.end(), [](const Figure& a, const Figure& b) {
            return a.index_s + a.check_s < b.index_s + b.check_s;
        });
        const Figure& m = figures[figures.size() / 2];
        // Computed in double; 0.4 s over 40 million pairs prints as 10 ns.
        const double pairs = double(new_count * scale) * double(journal_count * scale);
        std::printf("%zu\t%zu\t%.3f s\t%.3f s\t%.3f s\t%.1f ns\t(matches %zu)\n", new_count * scale,
                    journal_count * scale, m.index_s, m.check_s, m.index_s + m.check_s,
                    m.check_s / pairs * 1e9, m.matches);
    }
    return 0;
}
