// A result the service calls done but its file server answers 404 for is asked for again
// before it counts as expired: a file server some seconds behind the status still hands it
// over, and the frame is not sent and paid for again. The waits grow and are shared: the
// results missing together are asked for together, so a session pays one budget however many
// results are gone for good.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ops/retouch/service_client.h"

namespace kev::ops::retouch {

struct ExpiryRecheck {
    // The wait before each new ask; their sum bounds how long a result may lag its status.
    std::vector<std::chrono::milliseconds> pauses{std::chrono::seconds(2), std::chrono::seconds(4),
                                                  std::chrono::seconds(8),
                                                  std::chrono::seconds(16)};
    // Tests: how a wait is spent; none: the thread sleeps.
    std::function<void(std::chrono::milliseconds)> wait;

    void pause(std::size_t step) const;
    // From the first 404 to the ask after `asks` more of them.
    std::chrono::milliseconds until_ask(std::size_t asks) const;
};

// A missing result: the job and the address its status gave.
struct MissingResult {
    std::string id;
    std::string out;
};

// Fetches the job's result from out (with fresh hooks each time).
using ResultFetch = std::function<FetchOutcome(const std::string& id, const std::string& out)>;

// Asks for the missing results again, all together: after each pause one status request per
// packet of ids and the fetches of those the service still calls done, side by side. A job
// the service no longer knows, or whose result is still missing after the last pause, is
// expired; a failed status request or a job no longer done is a failed fetch. Gives the
// outcome of every job asked for.
std::map<std::string, FetchOutcome> recheck_missing_results(const RetouchService& service,
                                                            const ExpiryRecheck& recheck,
                                                            std::vector<MissingResult> missing,
                                                            const ResultFetch& fetch);

// The fetches side by side, on a few threads; the outcomes by job id.
std::map<std::string, FetchOutcome> fetch_side_by_side(const std::vector<MissingResult>& jobs,
                                                       const ResultFetch& fetch);

// The jobs of a run whose results are missing, each with its own asks on the shared schedule:
// the run asks about them in its own status rounds and never waits for one.
class MissingResults {
  public:
    using Clock = std::chrono::steady_clock;
    explicit MissingResults(const ExpiryRecheck& recheck) : recheck_(recheck) {}

    // Notes another 404 of the job; false when its asks are spent and the result is gone.
    bool ask_again(const std::string& id, Clock::time_point now);
    // Whether the job's next ask is still to come.
    bool waiting(const std::string& id, Clock::time_point now) const;
    void forget(const std::string& id) { missing_.erase(id); }

  private:
    struct Asked {
        Clock::time_point first;
        std::size_t asks = 0;
    };
    const ExpiryRecheck& recheck_;
    std::map<std::string, Asked> missing_;
};

}  // namespace kev::ops::retouch
