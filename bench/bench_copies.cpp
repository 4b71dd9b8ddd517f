// The copies over orders of 500 and 2,000 frames (Google Benchmark): «Фото детей» (a RAW and
// a JPG each), «Фото учителей» with every entry naming its frame by a wildcard, and the
// selection layout, each against a stand-in site that serves the lists. Every iteration runs
// the copy over a folder it has already filled, as a repeated step of the day does; the first
// run of each size is made before timing. Linear growth puts the 2,000 figure at 4 × the 500.
//
//   build/dev/bench/bench_copies [--benchmark_repetitions=3]
//
// As whole processes, for a comparison with `cp -r` of the same files: `--make DIR FRAMES
// LINES` makes an order of FRAMES frames (a RAW of 64 KiB and a JPG of 24 KiB each) in DIR,
// copies it once and fills its copy record up to LINES lines with earlier versions of the
// same files (lines a compaction keeps, so the record stays that long); `--repeat DIR` runs
// «Фото детей» over it once more, as one process; `--read DIR ROUNDS` reads its copy record as
// a copy step does, ROUNDS times, and prints the processor time of a read.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api/api_client.h"
#include "ops/engine/op_message.h"
#include "ops/files/children_copy.h"
#include "ops/files/copy_record.h"
#include "ops/files/selection_layout.h"
#include "ops/files/teacher_copy.h"
#include "standin/standin.h"
#include "util/digest.h"
#include "util/file_io.h"

namespace {

namespace fs = std::filesystem;
using kev::ops::ActiveOrder;
using nlohmann::json;

void put(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

// An order's shoot of `frames` frames and the copy lists that name it.
struct Lists {
    json children = json::array();
    json teachers = json::array();
    json layout;
};

Lists make_shoot(const fs::path& folder, int frames, std::size_t raw_size, std::size_t jpg_size) {
    Lists lists;
    json photos = json::array();
    const std::string raw(raw_size, 'r');
    const std::string jpg(jpg_size, 'j');
    for (int i = 1; i <= frames; ++i) {
        const std::string stem = fmt::format("IMG_{:04}", i);
        put(folder / "capturedphotos/Demo/cr3" / (stem + ".CR3"), raw + stem);
        put(folder / "capturedphotos/Demo/jpg" / (stem + ".jpg"), jpg + stem);
        lists.children.push_back({{"src", "capturedphotos\\Demo\\cr3\\" + stem + ".*"},
                                  {"dst", "album\\cr3\\" + stem + ".CR3"}});
        lists.children.push_back({{"src", "capturedphotos/Demo/jpg/" + stem + ".*"},
                                  {"dst", "album/jpg/" + stem + ".jpg"}});
        lists.teachers.push_back({{"src", "capturedphotos/Demo/cr3/" + stem + ".*"},
                                  {"dst", fmt::format("album/cr3/Учитель {}.CR3", i)}});
        photos.push_back({{"src", "album/jpg/" + stem + ".*"},
                          {"dst", fmt::format("album/fiolist/11А/Ребёнок {}.jpg", i)}});
    }
    lists.layout = {{"mkdir", json::array({"album/fiolist/11А"})},
                    {"mount", {{"album/fiolist/11А/mount.json", "{}"}}},
                    {"photos", photos}};
    return lists;
}

struct Order {
    // A new order of `frames` frames below base, or (frames 0) the one made there before.
    Order(const fs::path& base_folder, int frames, std::size_t raw_size = 20'000,
          std::size_t jpg_size = 8'000)
        : base(base_folder), folder(base / "orders" / "order5") {
        std::string children;
        std::string teachers;
        std::string layout;
        if (frames > 0) {
            fs::remove_all(base);
            const Lists lists = make_shoot(folder, frames, raw_size, jpg_size);
            children = lists.children.dump();
            teachers = lists.teachers.dump();
            layout = lists.layout.dump();
            put(base / "children.json", children);
            put(base / "teachers.json", teachers);
            put(base / "layout.json", layout);
        } else {
            // Served as they were written: the run's figure is the copy's, not this program's.
            children = kev::fileio::read_file(base / "children.json").value_or("[]");
            teachers = kev::fileio::read_file(base / "teachers.json").value_or("[]");
            layout = kev::fileio::read_file(base / "layout.json").value_or("{}");
        }
        services.write_config(base);
        services.site.route("GET", "/api/5/copyfiles", kev::standin::Reply::json(children));
        services.site.route("GET", "/api/5/copyfilessotr", kev::standin::Reply::json(teachers));
        services.site.route("GET", "/api/5/copysort", kev::standin::Reply::json(layout));
        client = kev::api::ApiClient::create(base);
        client->set_token("bench");
    }
    explicit Order(int frames)
        : Order(
              fs::temp_directory_path() / fmt::format("kev-bench-copies-{}-{}", ::getpid(), frames),
              frames) {
        owned = true;
    }
    ~Order() {
        std::error_code ec;
        if (owned)
            fs::remove_all(base, ec);
    }
    template <class Op>
    bool run(Op op) {
        auto channel = kev::ops::make_op_channel();
        op(*client, ActiveOrder{folder, 5}, channel.sender);
        channel.sender.reset();
        bool ok = false;
        while (auto m = channel.receiver.try_recv())
            ok = std::holds_alternative<kev::ops::DoneOk>(*m);
        return ok;
    }

    kev::standin::ServiceStandin services;
    fs::path base;
    fs::path folder;
    std::unique_ptr<kev::api::ApiClient> client;
    bool owned = false;
};

// Earlier versions of the order's own copies, of their sizes (so that a compaction keeps them),
// put before the lines of the current ones until the record holds `lines` lines.
void fill_record(const fs::path& folder, std::size_t lines) {
    const fs::path file = folder / "album" / "copied.jsonl";
    std::vector<json> current;
    {
        std::ifstream in(file);
        for (std::string line; std::getline(in, line);) {
            auto v = json::parse(line, nullptr, false);
            // The line noted before each file took its name adds nothing here.
            if (v.is_object() && v.contains("ctime"))
                current.push_back(std::move(v));
        }
    }
    std::string text;
    for (std::size_t i = 0; current.size() + i < lines; ++i) {
        json earlier = current[i % current.size()];
        earlier["sha256"] = kev::digest::sha256_hex(fmt::format("earlier version {}", i));
        earlier.erase("ctime");
        earlier.erase("ino");
        text += earlier.dump() + "\n";
    }
    for (const auto& line : current)
        text += line.dump() + "\n";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

Order& order_of(int frames) {
    static std::map<int, std::unique_ptr<Order>> orders;
    auto& o = orders[frames];
    if (!o) {
        o = std::make_unique<Order>(frames);
        o->run(kev::ops::files::copy_children_photos);
        o->run(kev::ops::files::copy_teacher_photos);
        o->run(kev::ops::files::copysort_layout);
    }
    return *o;
}

template <auto Op>
void BM_Copy(benchmark::State& state) {
    Order& order = order_of(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        if (!order.run(Op))
            state.SkipWithError("the copy failed");
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_Copy<kev::ops::files::copy_children_photos>)
    ->Name("children")
    ->Arg(500)
    ->Arg(2000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Copy<kev::ops::files::copy_teacher_photos>)
    ->Name("teachers")
    ->Arg(500)
    ->Arg(2000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Copy<kev::ops::files::copysort_layout>)
    ->Name("layout")
    ->Arg(500)
    ->Arg(2000)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "--make") == 0) {
        Order order(argv[2], std::stoi(argv[3]), 64 << 10, 24 << 10);
        if (!order.run(kev::ops::files::copy_children_photos))
            return 1;
        fill_record(order.folder, std::stoul(argv[4]));
        // Once more, so that the record's compaction has run and the order is as a repeat finds it.
        return order.run(kev::ops::files::copy_children_photos) ? 0 : 1;
    }
    if (argc == 4 && std::strcmp(argv[1], "--read") == 0) {
        // The record's read (and compaction, which finds nothing to drop) alone, in processor
        // time: the least of the rounds, and their median.
        const fs::path folder = fs::canonical(fs::path(argv[2]) / "orders" / "order5");
        std::vector<double> took;
        for (int i = 0; i < std::stoi(argv[3]); ++i) {
            const auto start = std::clock();
            (void)kev::ops::files::CopyRecord(folder, 1u << 30, true);
            took.push_back(1000.0 * static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC);
        }
        std::sort(took.begin(), took.end());
        fmt::print("record read: {:.2f} ms least, {:.2f} ms median\n", took.front(),
                   took[took.size() / 2]);
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "--repeat") == 0) {
        Order order(argv[2], 0);
        return order.run(kev::ops::files::copy_children_photos) ? 0 : 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
