// The pending store's bookkeeping of one retouch run, without the service: for an order of
// N frames in packets of 10, each packet is recorded before it goes and once it is taken, and
// the results come back in rounds of 64 (their addresses noted, then their jobs removed), as
// the run's senders and status loop write them. The CPU time should grow with N, not N².
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ops/retouch/pending_book.h"
#include "ops/retouch/pending_store.h"

namespace {

namespace fs = std::filesystem;
using kev::ops::retouch::PendingBook;
using kev::ops::retouch::StoreChanges;
using nlohmann::json;

json item_of(int i, bool submitting) {
    json item{{"album_id", 77},
              {"name", fmt::format("IMG_{:05}.jpg", i)},
              {"bak", fmt::format("/studio/orders/77/album/jpg.bak/IMG_{:05}.jpg", i)},
              {"dst", "/studio/orders/77/album/jpg"},
              {"folder_in_order", "album/jpg"}};
    if (submitting) {
        item["submitting"] = true;
        item["submitted_at"] = 1800000000;
    }
    return item;
}

std::string id_of(int i) {
    return fmt::format("77/IMG_{:05}.jpg#{:016x}", i, i);
}

void one_run(const fs::path& base, int frames) {
    PendingBook book(base);
    for (int p = 0; p < frames; p += 10) {
        for (const bool submitting : {true, false}) {
            book.change([&](const json&, StoreChanges& c) {
                for (int i = p; i < std::min(frames, p + 10); ++i) {
                    c.set.emplace_back(id_of(i), item_of(i, submitting));
                }
            });
        }
    }
    for (int r = 0; r < frames; r += 64) {
        book.change([&](const json& items, StoreChanges& c) {
            for (int i = r; i < std::min(frames, r + 64); ++i) {
                json item = items.at(id_of(i));
                item["out"] = fmt::format("/results/{}.jpg", i);
                c.set.emplace_back(id_of(i), std::move(item));
            }
        });
        book.change([&](const json&, StoreChanges& c) {
            for (int i = r; i < std::min(frames, r + 64); ++i) {
                c.erase.push_back(id_of(i));
            }
        });
    }
}

void BM_RetouchBookkeeping(benchmark::State& state) {
    const fs::path base = fs::temp_directory_path() / fmt::format("kev-bench-book-{}", ::getpid());
    fs::create_directories(base);
    const int frames = static_cast<int>(state.range(0));
    for (auto _ : state) {
        one_run(base, frames);
    }
    if (kev::ops::retouch::load_pending_retouch(base)) {
        state.SkipWithError("the store was left with jobs");
    }
    fs::remove_all(base);
    state.SetItemsProcessed(state.iterations() * frames);
}

BENCHMARK(BM_RetouchBookkeeping)->Arg(1000)->Arg(3000)->Unit(benchmark::kMillisecond);

// The same writes, each loading and saving the whole store, as every write did before.
void BM_WholeStoreWrites(benchmark::State& state) {
    using kev::ops::retouch::update_pending_retouch;
    const fs::path base = fs::temp_directory_path() / fmt::format("kev-bench-whole-{}", ::getpid());
    fs::create_directories(base);
    const int frames = static_cast<int>(state.range(0));
    auto write = [&](const std::function<void(json&)>& edit) {
        update_pending_retouch(base, [&](std::optional<json> items) -> std::optional<json> {
            json next = items.value_or(json::object());
            edit(next);
            return next;
        });
    };
    for (auto _ : state) {
        for (int p = 0; p < frames; p += 10) {
            for (const bool submitting : {true, false}) {
                write([&](json& items) {
                    for (int i = p; i < std::min(frames, p + 10); ++i) {
                        items[id_of(i)] = item_of(i, submitting);
                    }
                });
            }
        }
        for (int r = 0; r < frames; r += 64) {
            write([&](json& items) {
                for (int i = r; i < std::min(frames, r + 64); ++i) {
                    items[id_of(i)]["out"] = fmt::format("/results/{}.jpg", i);
                }
            });
            write([&](json& items) {
                for (int i = r; i < std::min(frames, r + 64); ++i) {
                    items.erase(id_of(i));
                }
            });
        }
    }
    fs::remove_all(base);
    state.SetItemsProcessed(state.iterations() * frames);
}

BENCHMARK(BM_WholeStoreWrites)->Arg(1000)->Arg(3000)->Unit(benchmark::kMillisecond);

}  // namespace
