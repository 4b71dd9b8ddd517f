// The catalog push of 200 new photos (one teacher's folder) into a catalog that already holds
// 450 and 90,000 synced photos, against a stand-in site (Google Benchmark). The push should cost
// what it sends, not what the catalog holds: the 90,000 case within 1.5 × the 450 one.
// Beside the time, bytes_written: what the push handed to write calls (the process's wchar,
// which also holds the requests' bodies, the same in both cases); the 90,000 case within 1.5 ×
// the 450 one as well.
// Run by hand: build/dev/bench/bench_catalog_push [--benchmark_repetitions=3]
// Set KEV_BENCH_DIR to a folder with room for the made-up catalogs (default: the system's
// temporary folder); they are made once per run and removed at its end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "api/api_client.h"
#include "ops/catalog/catalog_tree.h"
#include "ops/catalog/push.h"
#include "ops/engine/op_message.h"
#include "ops/photos/webp_codec.h"
#include "standin/catalog_push_standin.h"
#include "standin/standin.h"
#include "util/file_io.h"

namespace fs = std::filesystem;
using namespace kev::ops::catalog;

namespace {

// The bytes this process has handed to write calls so far (0 where the kernel does not say).
std::uint64_t bytes_written_so_far() {
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value) {
        if (key == "wchar:")
            return value;
    }
    return 0;
}

constexpr int SCHOOLS = 20, TEACHERS = 30, PHOTOS = 3, NEW_PHOTOS = 200;

// The made-up catalog cannot be written: no figure would mean anything.
template <class R>
void must(const R& r) {
    if (!r) {
        std::fputs("bench_catalog_push: the made-up catalog could not be written\n", stderr);
        std::exit(1);
    }
}

// A 320 × 240 picture of its own for each seed.
std::string picture(std::uint32_t seed) {
    kev::ops::photos::Image img{320, 240, 3, std::vector<std::uint8_t>(320u * 240 * 3)};
    std::uint32_t state = seed * 2654435761u + 12345u;
    std::uint8_t level[64];
    for (std::uint8_t& l : level) {
        state = state * 1664525u + 1013904223u;
        l = static_cast<std::uint8_t>(state >> 24);
    }
    for (std::uint32_t y = 0; y < 240; ++y) {
        for (std::uint32_t x = 0; x < 320; ++x) {
            const auto l = static_cast<std::uint8_t>(level[(y * 8 / 240) * 8 + x * 8 / 320] / 2u +
                                                     x * 120u / 320);
            std::fill_n(img.row(y) + x * 3, 3, l);
        }
    }
    return kev::ops::photos::encode_webp_rgb(img, 80).value();
}

// A catalog of `photos` synced photos (three a teacher) as a restore would leave it, the first
// teacher's folder holding the new photos too; the service side answering every request.
class Catalog {
  public:
    Catalog(const fs::path& base, int photos) : base_(base), root_(base / "cat") {
        services_.write_config(base_);
        client_ = kev::api::ApiClient::create(base_);
        client_->set_token("tok-bench");
        Journal journal;
        std::uint64_t next = 1;
        const int teachers = photos / PHOTOS;
        for (int t = 0; t < teachers; ++t) {
            const int c = t / (SCHOOLS * TEACHERS), s = t / TEACHERS % SCHOOLS;
            const std::uint64_t id_city = 1000 + c, id_org = id_city * 100 + s;
            const std::string city = fmt::format("Город {}", c);
            const fs::path school = root_ / city / fmt::format("Школа №{}", s);
            if (t % (SCHOOLS * TEACHERS) == 0)
                journal.cities.push_back(CityDir{city, id_city, new_local_ref(), city});
            if (t % TEACHERS == 0)
                manifests_[school] =
                    Manifest{1, new_local_ref(), id_city, id_org, school.filename(), {}};
            Manifest& m = manifests_[school];
            const std::uint64_t id_sotr = id_org * 100 + t % TEACHERS;
            const std::string fio = fmt::format("Учитель {} Имя Отчество", t % TEACHERS);
            fs::create_directories(school / fio);
            TeacherRec rec{new_local_ref(), id_sotr, fio, fio, {}};
            for (int p = 0; p < PHOTOS; ++p, ++next) {
                const std::string file = fmt::format("{}.webp", next);
                std::ofstream(school / fio / file) << "x";
                const std::string md5 = fmt::format("{:032x}", next);
                const std::string ihash = fmt::format("{:064x}", next * 0x9e3779b97f4a7c15ull);
                rec.photos.push_back(PhotoRec{next, file, md5, 800, 1000, "preview_only", "synced",
                                              ihash, "", "", ""});
                journal.photos[std::to_string(next)] =
                    JournalPhoto{md5,  ihash,   "",     "",      800,
                                 1000, id_city, id_org, id_sotr, (school / fio / file).string()};
            }
            m.teachers.push_back(std::move(rec));
            if (t == 0)
                first_teacher_ = school / fio;
        }
        for (const auto& [school, m] : manifests_)
            must(write_manifest(school, m));
        must(write_catalog_journal(root_, journal));
        for (const auto& entry : fs::recursive_directory_iterator(root_)) {
            if (entry.path().filename() == JOURNAL_FILE)
                journals_[entry.path()] = kev::fileio::read_file(entry.path()).value();
        }
    }
    ~Catalog() {
        std::error_code ec;
        fs::remove_all(base_, ec);
    }

    // Back to the state before a push: the new photos unsent.
    void reset(const std::vector<std::string>& pictures) {
        for (const auto& [school, m] : manifests_)
            must(write_manifest(school, m));
        for (const auto& [path, bytes] : journals_)
            must(kev::fileio::write_file_atomic(path, bytes));
        for (std::size_t i = 0; i < pictures.size(); ++i)
            must(kev::fileio::write_file_atomic(first_teacher_ / fmt::format("новое_{}.jpg", i),
                                                pictures[i]));
    }
    CatalogText push() {
        auto channel = kev::ops::make_op_channel();
        auto result = push_catalog_changes(*client_, root_, std::nullopt, channel.sender);
        channel.sender.reset();
        while (channel.receiver.try_recv()) {
        }
        return result;
    }

  private:
    fs::path base_, root_, first_teacher_;
    kev::standin::ServiceStandin services_;
    kev::standin::CatalogPushStandin push_side_{services_.site};
    std::unique_ptr<kev::api::ApiClient> client_;
    std::map<fs::path, Manifest> manifests_;
    std::map<fs::path, std::string> journals_;
};

void BM_PushNewPhotos(benchmark::State& state) {
    const char* dir = std::getenv("KEV_BENCH_DIR");
    const fs::path base = fs::path(dir ? dir : fs::temp_directory_path().c_str()) /
                          fmt::format("kev-bench-push-{}", state.range(0));
    fs::remove_all(base);
    Catalog catalog(base, static_cast<int>(state.range(0)));
    std::vector<std::string> pictures;
    for (int i = 0; i < NEW_PHOTOS; ++i)
        pictures.push_back(picture(static_cast<std::uint32_t>(i) + 1));
    std::uint64_t written = 0;
    for (auto _ : state) {
        state.PauseTiming();
        catalog.reset(pictures);
        state.ResumeTiming();
        const std::uint64_t before = bytes_written_so_far();
        auto r = catalog.push();
        written += bytes_written_so_far() - before;
        if (!r) {
            state.SkipWithError(r.error().c_str());
            break;
        }
        state.SetLabel(*r);  // the push's own summary: what it sent
    }
    state.counters["catalog_photos"] = static_cast<double>(state.range(0));
    state.counters["bytes_written"] =
        benchmark::Counter(static_cast<double>(written), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_PushNewPhotos)->Arg(450)->Arg(90000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
