// Settling what an earlier run left behind for one order: finishing its pending jobs and
// putting back reserve copies that never became a job.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "api/api_client.h"
#include "ops/engine/active_order.h"
#include "ops/engine/op_message.h"
#include "ops/retouch/expiry_counts.h"
#include "ops/retouch/expiry_recheck.h"

namespace kev::ops::retouch {

struct ResumeCounts {
    std::uint64_t downloaded = 0;
    std::uint64_t in_work = 0;
    // Done on the service, but the result could not be fetched or written this time.
    std::uint64_t not_fetched = 0;
    // Jobs whose status request failed: nothing was learnt about them.
    std::uint64_t unasked = 0;
    bool unreachable = false;  // a status request failed
    std::string failure = {};  // why, as status_failure_phrase gives it
    bool busy = false;         // a run of the order holds it: nothing was done
};

// Asks the service about every pending job of the order (a few dozen ids a request) and writes
// finished results into the order's album/jpg. Reports through Log lines only. A stored destination
// or reserve path outside the order folder is never used. Nothing happens while a run of the order
// holds its lock (in this process or another one, whatever its base folder). A result that a killed
// session had already put in place is recognised and not asked for again. A result that fails to
// download at fetch_failure_limit activations in a row is given up: the job is dropped and its
// original comes back into album/jpg. A job whose packet was on its way when a session ended, and
// that the service still does not know after a grace period, never reached it: its original comes
// back with the line that says so. A job whose original an earlier run put back into album/jpg
// takes it into the reserve again just before its result takes its place. The jobs follow the
// order, not the path its folder had when they were stored.
// The bounds of a resume. The defaults are the program's; tests shorten them.
struct ResumeOptions {
    unsigned fetch_failure_limit = 5;
    // How the results answered 404 are asked for again before they count as expired.
    ExpiryRecheck expiry_recheck;
    // A job whose packet was on its way when a session ended and that the service does not
    // know yet is asked about again until this long after the packet set out, every
    // unknown_ask_period, before it counts as never sent: a service stores a packet a little
    // after it received it.
    std::chrono::milliseconds unknown_grace{120000};
    std::chrono::milliseconds unknown_ask_period{15000};
};

ResumeCounts resume_pending_retouch(const api::ApiClient& client,
                                    const std::filesystem::path& base_dir, const ActiveOrder& order,
                                    const OpSender& sender, const ResumeOptions& options);
inline ResumeCounts resume_pending_retouch(const api::ApiClient& client,
                                           const std::filesystem::path& base_dir,
                                           const ActiveOrder& order, const OpSender& sender,
                                           unsigned fetch_failure_limit = 5) {
    ResumeOptions options;
    options.fetch_failure_limit = fetch_failure_limit;
    return resume_pending_retouch(client, base_dir, order, sender, options);
}

// The pending item's count of failed downloads in a row.
inline constexpr const char* FETCH_FAILURES_KEY = "fetch_failures";

// Moves back every reserve copy of the order that no pending job names and whose frame is
// missing from album/jpg; gives the names moved, in name order. Skips the order while a
// run of it is in flight.
std::vector<std::string> restore_unsent_originals(const ActiveOrder& order,
                                                  const std::filesystem::path& base_dir);

// "Оригинал {} возвращён из album\jpg.bak — кадр не был отправлен на ретушь."
std::string restored_original_line(const std::string& name);

}  // namespace kev::ops::retouch
