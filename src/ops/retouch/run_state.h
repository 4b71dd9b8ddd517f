// What one retouch run shares between its worker thread, its senders and its status loop.
// Internal to the retouch engine.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/api_client.h"
#include "ops/engine/active_order.h"
#include "ops/engine/op_message.h"
#include "ops/engine/order_folder.h"
#include "ops/retouch/expiry_recheck.h"
#include "ops/retouch/frames.h"
#include "ops/retouch/pending_book.h"
#include "ops/retouch/run.h"
#include "ops/retouch/service_client.h"
#include "util/clock.h"

namespace kev::ops::retouch::detail {

using nlohmann::json;

inline constexpr std::uint64_t STORAGE_PAUSE_SECS = 15;

// The run's waits follow a monotonic clock: a wall clock set back or forward (by the studio,
// or by time synchronisation) neither stalls nor cuts a pause.
inline std::int64_t monotonic_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct Handover {
    std::size_t packet_index = 0;
    std::vector<RetouchFrame> frames;
};

class HandoverChannel {
  public:
    void send(Handover h) {
        std::lock_guard<std::mutex> guard(mutex_);
        queue_.push_back(std::move(h));
    }
    std::optional<Handover> try_recv() {
        std::lock_guard<std::mutex> guard(mutex_);
        if (queue_.empty()) {
            return std::nullopt;
        }
        Handover h = std::move(queue_.front());
        queue_.pop_front();
        return h;
    }
    bool empty() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return queue_.empty();
    }

  private:
    mutable std::mutex mutex_;
    std::deque<Handover> queue_;
};

struct RetouchJobRef {
    std::string name;
    std::filesystem::path dst_dir;
    std::optional<std::filesystem::path> bak;
};

struct RetouchRunState {
    std::atomic<std::size_t> next_packet{0};
    std::atomic<std::uint64_t> packets_sent{0};
    std::atomic<std::uint64_t> accepted_total{0};
    std::atomic<std::uint64_t> ready_total{0};
    std::atomic<std::uint64_t> senders_running{0};
    std::atomic<std::int64_t> pause_until{0};  // monotonic_ms()
    std::atomic<std::uint64_t> pause_secs{STORAGE_PAUSE_SECS};
    // Frames of sent packets the reply named nowhere (their originals are back).
    std::atomic<std::uint64_t> unanswered{0};
    // The service refused the session (401): no packet goes any more, no status is asked.
    std::atomic<bool> session_ended{false};
    // Frames that never went because the session ended, and of them the originals that
    // stayed in the reserve.
    std::atomic<std::uint64_t> unsent{0};
    std::atomic<std::uint64_t> unsent_not_returned{0};
    // Submissions that went out, and frames that were not sent because their file could not
    // be read (the order folder moved, say).
    std::atomic<std::uint64_t> submissions{0};
    std::atomic<std::uint64_t> unreadable{0};
    HandoverChannel handover;
    std::map<std::string, RetouchJobRef> tracked;
    std::uint64_t written = 0;
    std::uint64_t written_beside = 0;  // of written: beside a file of the studio's
    std::uint64_t errors = 0;
    // Originals of failed frames that could not be put back: they stay in the reserve.
    std::uint64_t not_returned = 0;
    std::optional<std::string> outcome;  // an error Done
    // Frames sent again in this run because their result had expired: once each.
    std::set<std::string> resent;
    // Frames whose result was lost again: left to the studio, never sent by the run again.
    std::vector<std::string> left_to_studio;
};

// What the run shares with its senders and the status loop.
struct RunContext {
    const api::ApiClient& client;
    RetouchService service;
    const ActiveOrder& order;
    const OrderPlace& place;  // the order folder as the run found it
    const std::filesystem::path& base_dir;
    const std::filesystem::path store_dir;  // the order's pending store
    const OpSender& sender;
    const RetouchTimings& timings;
    std::vector<RetouchPacket> packets;
    std::uint64_t frame_count = 0;
    json params;
    RetouchRunState state;
    PendingBook book{store_dir};  // the run's writes of the pending store
    // Done jobs whose result answered 404, asked for again in later rounds.
    MissingResults missing{timings.expiry_recheck};

    // UNIX seconds by the run's wall clock.
    std::uint64_t wall_secs() const {
        return (timings.wall_ms ? timings.wall_ms() : clock::now_ms()) / 1000;
    }
    void submit_step(std::string_view step) const {
        if (timings.on_submit_step) {
            timings.on_submit_step(step);
        }
    }
};

std::string join(const std::vector<std::string>& items, const char* sep);
// "пакет {} из {} отправлен · принято сервером {} · готово {} {}"
std::string status_line(const RunContext& c, std::uint64_t ready);

// Submits one packet and gives the ids the service took; every frame it did not take has its
// original back (or stays recorded as on its way when the answer was lost).
std::vector<std::string> submit_retouch_packet(RunContext& c, const RetouchPacket& packet,
                                               std::atomic<bool>& storage_full);
// The body of one sender thread: takes packets until none is left.
void retouch_sender_worker(RunContext& c);
// Starts the senders, follows the accepted jobs and downloads their results; returns once
// every thread it started has ended.
void retouch_pipeline(RunContext& c, std::size_t sender_count);

}  // namespace kev::ops::retouch::detail
