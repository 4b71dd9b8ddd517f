// The retouch run: reserve moves, job ids, packets, up to three senders, the status loop
// and the download of finished frames over their places.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "api/api_client.h"
#include "ops/engine/active_order.h"
#include "ops/engine/op_message.h"
#include "ops/retouch/resume.h"

namespace kev::ops::retouch {

// What a run counts for the tests and the benchmark.
struct RetouchRunStats {
    std::atomic<unsigned> store_writes{0};   // writes of the pending store
    std::atomic<unsigned> status_rounds{0};  // status rounds asked
};

// The waits and bounds of a run. The defaults are the service's; tests shorten them. The texts keep
// the service's numbers (a storage pause of 15 s is written as 15 whatever pause_second).
struct RetouchTimings {
    std::chrono::milliseconds status_period{3000};
    std::chrono::milliseconds idle_nap{1000};
    std::chrono::milliseconds submit_retry_delay{2000};
    std::chrono::milliseconds pause_poll{500};
    std::chrono::milliseconds pause_second{1000};  // one second of a storage-full pause
    std::chrono::seconds wait_limit{21600};
    // How a result answered 404 is asked for again, in later status rounds, before it counts
    // as expired; the run never waits for it.
    ExpiryRecheck expiry_recheck;
    unsigned lost_round_limit = 20;
    // Status rounds in a row in which every request failed before the run gives up: about
    // ten minutes of 3-second rounds.
    unsigned status_failure_limit = 200;
    RetouchRunStats* stats = nullptr;
    // The wall clock (milliseconds since 1970), for what the run records of when it did
    // something; none of its waits follows it. Tests set it back; none: the system's.
    std::function<std::uint64_t()> wall_ms;
    // Tests: called after each step of writing a result, after a failed download's original
    // is back and after each round's store write, the places where a kill may fall.
    std::function<void(std::string_view step)> on_step;
    // Tests: called in a sender before a packet's request leaves and once its answer is in,
    // the places where a kill may fall while the service takes a packet.
    std::function<void(std::string_view step)> on_submit_step;
};

// Runs the retouch of the order's new frames and ends with exactly one Done. chain: an
// array of RetouchChainStep objects, or null for the service's default chain. The caller
// holds whatever guards the client for the whole call. earlier: what the resume of the
// order's earlier jobs found just before (the command line); it names why nothing is sent
// when the order's frames all wait on the service.
void run_retouch_op(const api::ApiClient& client, const ActiveOrder& order,
                    const nlohmann::json& chain, const std::filesystem::path& base_dir,
                    const OpSender& sender, const RetouchTimings& timings = {},
                    const ResumeCounts& earlier = {});

}  // namespace kev::ops::retouch
