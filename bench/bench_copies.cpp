// The copies over orders of 500 and 2,000 frames (Google Benchmark): «Фото детей» (a RAW and
// a JPG each), «Фото учителей» with every entry naming its frame by a wildcard, and the
// selection layout, each against a stand-in site that serves the lists. Every iteration runs
// the copy over a folder it has already filled, as a repeated step of the day does; the first
// run of each size is made before timing. Linear growth puts the 2,000 figure at 4 × the 500.
//
//   build/dev/bench/bench_copies [--benchmark_repetitions=3]
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api/api_client.h"
#include "ops/engine/op_message.h"
#include "ops/files/children_copy.h"
#include "ops/files/selection_layout.h"
#include "ops/files/teacher_copy.h"
#include "standin/standin.h"

namespace {

namespace fs = std::filesystem;
using kev::ops::ActiveOrder;
using nlohmann::json;

void put(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

struct Order {
    explicit Order(int frames)
        : base(fs::temp_directory_path() /
               fmt::format("kev-bench-copies-{}-{}", ::getpid(), frames)) {
        fs::remove_all(base);
        services.write_config(base);
        folder = base / "orders" / "order5";
        json children = json::array();
        json teachers = json::array();
        json photos = json::array();
        const std::string raw(20'000, 'r');
        const std::string jpg(8'000, 'j');
        for (int i = 1; i <= frames; ++i) {
            const std::string stem = fmt::format("IMG_{:04}", i);
            put(folder / "capturedphotos/Demo/cr3" / (stem + ".CR3"), raw + stem);
            put(folder / "capturedphotos/Demo/jpg" / (stem + ".jpg"), jpg + stem);
            children.push_back({{"src", "capturedphotos\\Demo\\cr3\\" + stem + ".*"},
                                {"dst", "album\\cr3\\" + stem + ".CR3"}});
            children.push_back({{"src", "capturedphotos/Demo/jpg/" + stem + ".*"},
                                {"dst", "album/jpg/" + stem + ".jpg"}});
            teachers.push_back({{"src", "capturedphotos/Demo/cr3/" + stem + ".*"},
                                {"dst", fmt::format("album/cr3/Учитель {}.CR3", i)}});
            photos.push_back({{"src", "album/jpg/" + stem + ".*"},
                              {"dst", fmt::format("album/fiolist/11А/Ребёнок {}.jpg", i)}});
        }
        const json layout = {{"mkdir", json::array({"album/fiolist/11А"})},
                             {"mount", {{"album/fiolist/11А/mount.json", "{}"}}},
                             {"photos", photos}};
        services.site.route("GET", "/api/5/copyfiles", kev::standin::Reply::json(children.dump()));
        services.site.route("GET", "/api/5/copyfilessotr",
                            kev::standin::Reply::json(teachers.dump()));
        services.site.route("GET", "/api/5/copysort", kev::standin::Reply::json(layout.dump()));
        client = kev::api::ApiClient::create(base);
        client->set_token("bench");
    }
    ~Order() {
        std::error_code ec;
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
};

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

BENCHMARK_MAIN();
