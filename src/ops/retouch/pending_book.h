// A run's bookkeeping in the pending store: the items held in memory while no one else writes
// the store, each change appended to the store's log, and the whole store written again only
// once the log outgrows it. A packet's bookkeeping so costs what it changed, not the whole
// store, and a run's grows with its frames, not with their square.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace kev::ops::retouch {

struct StoreChanges {
    std::vector<std::pair<std::string, nlohmann::json>> set;  // id → the item it now has
    std::vector<std::string> erase;
    bool empty() const { return set.empty() && erase.empty(); }
};

class PendingBook {
  public:
    explicit PendingBook(std::filesystem::path base_dir) : base_(std::move(base_dir)) {}

    // decide gets the store's items as they are now (the changes of other writers included)
    // and says what changes. Under the store's lock. False when the changes could not be
    // written.
    bool change(const std::function<void(const nlohmann::json& items, StoreChanges& out)>& decide);

  private:
    struct Stamp {
        bool exists = false;
        std::uint64_t dev = 0, ino = 0, size = 0;
        std::int64_t mtime_ns = 0;
        bool operator==(const Stamp&) const = default;
    };
    static Stamp stamp_of(const std::filesystem::path& p);
    void reload();
    bool write_whole();
    bool append(const StoreChanges& changes);
    void restamp();

    std::mutex mutex_;
    std::filesystem::path base_;
    nlohmann::json items_ = nlohmann::json::object();
    std::string token_;  // the store file's; empty: it has none (or there is none)
    bool loaded_ = false;
    bool log_open_ = false;  // the log on disk is this store file's
    std::uint64_t log_bytes_ = 0;
    std::uint64_t store_bytes_ = 0;
    Stamp store_stamp_;
    Stamp log_stamp_;
};

}  // namespace kev::ops::retouch
