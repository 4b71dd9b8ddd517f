// The retouch run: reserve moves, job ids, packets, up to three senders, the status loop
// and the download of finished frames over their places.
#pragma once

#include <chrono>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "api/api_client.h"
#include "ops/engine/active_order.h"
#include "ops/engine/op_message.h"

namespace kev::ops::retouch {

// The waits of a run. The defaults are the service's; tests shorten them. The texts keep
// the service's numbers (a storage pause of 15 s is written as 15 whatever pause_second).
struct RetouchTimings {
    std::chrono::milliseconds status_period{3000};
    std::chrono::milliseconds idle_nap{1000};
    std::chrono::milliseconds submit_retry_delay{2000};
    std::chrono::milliseconds pause_poll{500};
    std::chrono::milliseconds pause_second{1000};  // one second of a storage-full pause
    std::chrono::seconds wait_limit{21600};
    unsigned lost_round_limit = 20;
};

// Runs the retouch of the order's new frames and ends with exactly one Done. chain: an
// array of RetouchChainStep objects, or null for the service's default chain. The caller
// holds whatever guards the client for the whole call.
void run_retouch_op(const api::ApiClient& client, const ActiveOrder& order,
                    const nlohmann::json& chain, const std::filesystem::path& base_dir,
                    const OpSender& sender, const RetouchTimings& timings = {});

}  // namespace kev::ops::retouch
