/*
 * Asks again for results that answered as missing before they are declared expired.
 * recheck_missing_results does this in a blocking loop of pause, status request and parallel
 * fetches, whereas MissingResults only keeps the timetable for a caller that runs its own rounds.
 * Both take their waits from the same ExpiryRecheck.
 */
#include "ops/retouch/expiry_recheck.h"

#include <algorithm>
#include <mutex>
#include <thread>

#include "ops/retouch/protocol.h"

namespace kev::ops::retouch {

using nlohmann::json;

namespace {

constexpr std::size_t FETCH_THREADS = 3;

FetchOutcome failed(std::string why) {
    FetchOutcome o;
    o.kind = FetchOutcome::Kind::Failed;
    o.error = std::move(why);
    return o;
}

FetchOutcome expired() {
    FetchOutcome o;
    o.kind = FetchOutcome::Kind::Expired;
    o.error = "сервер ответил 404: результата уже нет";
    return o;
}

std::string text_at(const json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

void ExpiryRecheck::pause(std::size_t step) const {
    // A step past the last pause returns at once instead of reading outside the list.
    if (step >= pauses.size()) {
        return;
    }
    if (wait) {
        wait(pauses[step]);
    } else {
        std::this_thread::sleep_for(pauses[step]);
    }
}

std::chrono::milliseconds ExpiryRecheck::until_ask(std::size_t asks) const {
    std::chrono::milliseconds sum{0};
    // The bound includes index asks itself: with pauses of 2, 4, 8 and 16 seconds, asks 0 gives 2
    // s, asks 1 gives 6 s and asks 3 gives 30 s.
    for (std::size_t i = 0; i <= asks && i < pauses.size(); ++i) {
        sum += pauses[i];
    }
    return sum;
}

std::map<std::string, FetchOutcome> fetch_side_by_side(const std::vector<MissingResult>& jobs,
                                                       const ResultFetch& fetch) {
    std::map<std::string, FetchOutcome> outcomes;
    if (jobs.empty()) {
        return outcomes;
    }
    std::mutex mutex;
    // Rounded up, so there are at most FETCH_THREADS slices: 7 jobs give slices of 3, 3 and 1, and
    // 4 jobs give two slices of 2.
    const std::size_t per = (jobs.size() + FETCH_THREADS - 1) / FETCH_THREADS;
    {
        // The inner scope joins the jthreads at its end, so outcomes is complete before it is
        // returned and the captured locals outlive the threads.
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < jobs.size(); i += per) {
            threads.emplace_back([&, i] {
                std::vector<std::pair<std::string, FetchOutcome>> mine;
                for (std::size_t j = i; j < std::min(jobs.size(), i + per); ++j) {
                    // Fetches run outside the lock, otherwise they would go one after another;
                    // fetch must therefore bear concurrent calls. Only the merge below is guarded.
                    mine.emplace_back(jobs[j].id, fetch(jobs[j].id, jobs[j].out));
                }
                std::lock_guard<std::mutex> guard(mutex);
                for (auto& [id, o] : mine) {
                    outcomes[id] = std::move(o);
                }
            });
        }
    }
    return outcomes;
}

std::map<std::string, FetchOutcome> recheck_missing_results(const RetouchService& service,
                                                            const ExpiryRecheck& recheck,
                                                            std::vector<MissingResult> missing,
                                                            const ResultFetch& fetch) {
    std::map<std::string, FetchOutcome> outcomes;
    for (std::size_t step = 0; step < recheck.pauses.size() && !missing.empty(); ++step) {
        recheck.pause(step);
        std::vector<std::string> ids;
        for (const auto& m : missing) {
            ids.push_back(m.id);
        }
        const auto answers = service.statuses(ids);
        std::vector<MissingResult> asked;
        for (auto& m : missing) {
            if (std::find(answers.unasked.begin(), answers.unasked.end(), m.id) !=
                answers.unasked.end()) {
                // Relies on failures holding at least one entry whenever an id is listed as
                // unasked.
                outcomes[m.id] = failed(service_error_text(answers.failures.back()));
                continue;
            }
            const auto st = answers.items.find(m.id);
            if (st == answers.items.end() || !st->is_object()) {
                outcomes[m.id] = expired();  // the service no longer knows the job
                continue;
            }
            if (text_at(*st, "state") != "done") {
                outcomes[m.id] = failed("сервер снова готовит результат");
                continue;
            }
            const std::string at = text_at(*st, "out");
            // The newer status may give another address; without one the previous address is kept.
            asked.push_back({m.id, at.empty() ? m.out : at});
        }
        // From here missing collects only the jobs that answered as expired again, and they go
        // into the next step; all the others already have their outcome.
        missing.clear();
        // A plain loop variable rather than a structured binding: clang 14 takes no binding
        // into a lambda.
        for (auto& fetched : fetch_side_by_side(asked, fetch)) {
            const std::string& id = fetched.first;
            if (fetched.second.kind == FetchOutcome::Kind::Expired) {
                const auto it = std::find_if(asked.begin(), asked.end(),
                                             [&](const MissingResult& m) { return m.id == id; });
                // The iterator is valid because every id in the outcomes came from asked. The
                // entry taken carries the latest address.
                missing.push_back(*it);
            } else {
                outcomes[id] = std::move(fetched.second);
            }
        }
    }
    // What is left has used up every pause. With an empty list of pauses the loop never runs, and
    // every job ends here.
    for (const auto& m : missing) {
        outcomes[m.id] = expired();
    }
    return outcomes;
}

bool MissingResults::ask_again(const std::string& id, Clock::time_point now) {
    // The first call stores the time and zero asks; later calls keep that time and only raise the
    // count.
    auto [it, first] = missing_.try_emplace(id, Asked{now, 0});
    if (!first) {
        ++it->second.asks;
    }
    // With four pauses the first four calls return true and the fifth false. The entry is then
    // erased, so a further call for the same id would start a new schedule.
    if (it->second.asks < recheck_.pauses.size()) {
        return true;
    }
    missing_.erase(it);
    return false;
}

bool MissingResults::waiting(const std::string& id, Clock::time_point now) const {
    const auto it = missing_.find(id);
    // The due time is counted from the first 404, not the latest: with the default pauses, asks 1
    // falls due 6 s after it. An id that was never noted is not waiting.
    return it != missing_.end() && now < it->second.first + recheck_.until_ask(it->second.asks);
}

}  // namespace kev::ops::retouch
