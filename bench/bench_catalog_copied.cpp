// The catalog push of a synchronisation over 200 synced photos, before the catalog was copied
// without its files' times (`cp -r` to a new disk, a backup put back) and after it: the first
// push after the copy reads each photo once to see that it is unchanged, and the pushes from the
// second on should cost what those before the copy cost, within 1.5 ×.
// Run by hand: build/dev/bench/bench_catalog_copied [--benchmark_repetitions=3]
// Set KEV_BENCH_DIR to a folder with room for the made-up catalog (default: the system's
// temporary folder).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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
#include "util/digest.h"
#include "util/file_io.h"

namespace fs = std::filesystem;
using namespace kev::ops::catalog;

namespace {

constexpr int PHOTOS = 200;

template <class R>
void must(const R& r) {
    if (!r) {
        std::fputs("bench_catalog_copied: the made-up catalog could not be written\n", stderr);
        std::exit(1);
    }
}

// A 1600 × 1200 picture of its own for each seed.
std::string picture(std::uint32_t seed) {
    constexpr std::uint32_t W = 1600, H = 1200;
    kev::ops::photos::Image img{W, H, 3, std::vector<std::uint8_t>(std::size_t{W} * H * 3)};
    for (std::uint32_t y = 0; y < H; ++y) {
        for (std::uint32_t x = 0; x < W; ++x) {
            std::uint8_t* px = img.row(y) + x * 3;
            px[0] = static_cast<std::uint8_t>((x * 3 + seed * 31) & 255);
            px[1] = static_cast<std::uint8_t>((y * 5 + seed * 17) & 255);
            px[2] = static_cast<std::uint8_t>(((x ^ y) + seed) & 255);
        }
    }
    return kev::ops::photos::encode_webp_rgb(img, 80).value();
}

// One city, one school, ten teachers of 20 synced photos each, as a sync leaves them.
class Catalog {
  public:
    explicit Catalog(const fs::path& base) : base_(base), root_(base / "cat") {
        services_.write_config(base_);
        client_ = kev::api::ApiClient::create(base_);
        client_->set_token("tok-bench");
        const fs::path school = root_ / "Город" / "Школа №1";
        Manifest m{1, new_local_ref(), 1, 2, "Школа №1", {}};
        Journal journal;
        journal.cities.push_back(CityDir{"Город", 1, new_local_ref(), "Город"});
        for (int t = 0; t < 10; ++t) {
            const std::string fio = fmt::format("Учитель {} Имя Отчество", t);
            fs::create_directories(school / fio);
            TeacherRec rec{new_local_ref(), 100 + t, fio, fio, {}};
            for (int p = 0; p < PHOTOS / 10; ++p) {
                const std::uint64_t id = 1000 + t * 100 + p;
                const std::string file = fmt::format("снимок_{}.jpg", p);
                const std::string bytes = picture(static_cast<std::uint32_t>(id));
                must(kev::fileio::write_file_atomic(school / fio / file, bytes));
                PhotoRec photo{
                    id, file, kev::digest::md5_hex(bytes), 1600, 1200, "present", "synced", "", "",
                    "", ""};
                stamp_photo(photo, school / fio / file);
                rec.photos.push_back(photo);
                journal.photos[std::to_string(id)] = JournalPhoto{photo.md5,
                                                                  "",
                                                                  "",
                                                                  "",
                                                                  1600,
                                                                  1200,
                                                                  1,
                                                                  2,
                                                                  100 + std::uint64_t(t),
                                                                  (school / fio / file).string()};
                files_.push_back(school / fio / file);
            }
            m.teachers.push_back(std::move(rec));
        }
        must(write_manifest(school, m));
        must(write_catalog_journal(root_, journal));
        manifest_ = m;
        school_ = school;
    }
    ~Catalog() {
        std::error_code ec;
        fs::remove_all(base_, ec);
    }

    // Every photo gets the time of a copy that kept none, and the records are as the sync
    // before the copy left them.
    void copy_without_times() {
        must(write_manifest(school_, manifest_));
        const auto now = fs::file_time_type::clock::now() + std::chrono::hours(++copies_);
        for (const fs::path& f : files_)
            fs::last_write_time(f, now);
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
    fs::path base_, root_, school_;
    Manifest manifest_;
    std::vector<fs::path> files_;
    int copies_ = 0;
    kev::standin::ServiceStandin services_;
    kev::standin::CatalogPushStandin push_side_{services_.site};
    std::unique_ptr<kev::api::ApiClient> client_;
};

Catalog& catalog() {
    const char* dir = std::getenv("KEV_BENCH_DIR");
    static Catalog made(fs::path(dir ? dir : fs::temp_directory_path().c_str()) /
                        "kev-bench-copied");
    return made;
}

// 0: a push before any copy; 1: the first push after a copy; 2: a push after that one.
void BM_PushAroundACopy(benchmark::State& state) {
    Catalog& c = catalog();
    for (auto _ : state) {
        state.PauseTiming();
        if (state.range(0) == 1) {
            c.copy_without_times();
        } else if (state.range(0) == 2) {
            c.copy_without_times();
            must(c.push());
        } else {
            must(c.push());  // settled: no copy since
        }
        state.ResumeTiming();
        auto r = c.push();
        if (!r) {
            state.SkipWithError(r.error().c_str());
            break;
        }
    }
    state.counters["photos"] = PHOTOS;
}
BENCHMARK(BM_PushAroundACopy)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
