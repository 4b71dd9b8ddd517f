/*
 * Sorts a run's frames before sending by what the service answers about their ids, and settles
 * those that must not be sent. take_known_frames asks through ask; on a refused session it puts
 * the reserve copies back and empties the list, otherwise it splits the frames three ways: held
 * ones go to adopt, unanswered ones to put_back_unasked, and the rest stay in the caller's list.
 * Besides that list, the outcome reaches the caller through the state in RunContext: tracked jobs,
 * counters and the outcome text. Held frames are adopted before unanswered ones are settled,
 * because the outcome text depends on whether a job is tracked.
 */
#include "ops/retouch/known_jobs.h"

#include <set>
#include <thread>

#include <fmt/format.h>

#include "ops/retouch/kept_texts.h"
#include "ops/retouch/pending_store.h"
#include "ops/retouch/reserve_jobs.h"

namespace kev::ops::retouch::detail {

namespace {

// Counts the first request too: an unanswered id is passed to statuses at most three times, with
// two pauses between.
constexpr unsigned ASK_ATTEMPTS = 3;

bool session_refused(const std::vector<Error>& failures) {
    for (const auto& e : failures) {
        if (e.api_error() && e.api_error()->kind == ApiError::Kind::Unauthorized) {
            return true;
        }
    }
    return false;
}

// The answers, each unanswered request asked again after a pause; a refused session is not
// asked again.
RetouchService::StatusAnswers ask(const RunContext& c, const std::vector<std::string>& ids) {
    auto answers = c.service.statuses(ids);
    for (unsigned attempt = 1;
         attempt < ASK_ATTEMPTS && !answers.unasked.empty() && !session_refused(answers.failures);
         ++attempt) {
        std::this_thread::sleep_for(c.timings.submit_retry_delay);
        auto again = c.service.statuses(answers.unasked);
        // New answers are merged under their ids, while unasked and failures are replaced. After
        // the loop both describe the last round, so an error that a retry got past is not
        // reported.
        for (auto it = again.items.begin(); it != again.items.end(); ++it) {
            answers.items[it.key()] = *it;
        }
        answers.unasked = std::move(again.unasked);
        answers.failures = std::move(again.failures);
    }
    return answers;
}

// The pending store is updated before the jobs are tracked in memory. An id already pending keeps
// its stored item, so what was recorded there earlier is not overwritten; a missing store starts
// as an empty object.
void adopt(RunContext& c, const std::vector<RetouchFrame>& known) {
    update_pending_retouch(c.store_dir, [&](std::optional<json> items) -> std::optional<json> {
        json next = items.value_or(json::object());
        for (const auto& f : known) {
            if (!next.contains(f.imagehash)) {
                next[f.imagehash] = pending_item(c.order, f, false);
            }
        }
        return next;
    });
    std::vector<std::string> names;
    for (const auto& f : known) {
        c.state.tracked[f.imagehash] = RetouchJobRef{f.name, f.dst_dir, f.bak};
        names.push_back(f.name);
    }
    c.state.accepted_total.fetch_add(known.size());
    c.sender.log(fmt::format(
        "Уже на сервере ретуши — повторно не отправляются, результат будет скачан ({}): {}.",
        names.size(), join(names, ", ")));
}

// Frames the service could not be asked about are not sent: the service may hold them.
void put_back_unasked(RunContext& c, const std::vector<RetouchFrame>& unasked,
                      const std::string& why) {
    std::vector<std::string> back;
    for (const auto& f : unasked) {
        // A frame without a reserve copy counts as an error as well; there is just nothing to move
        // back for it.
        ++c.state.errors;
        if (!f.bak) {
            continue;
        }
        restore_from_reserve(f.name, *f.bak, f.dst_dir, c.sender, true);
        std::error_code ec;
        if (!std::filesystem::exists(*f.bak, ec) && !ec) {
            back.push_back(f.name);
        }
    }
    c.sender.log(fmt::format(
        "Не отправлено ({}): сервер ретуши не ответил, нет ли этих кадров у него уже ({}).{}",
        unasked.size(), why,
        back.empty() ? std::string()
                     : fmt::format(" Оригиналы возвращены в album\\jpg: {}.", join(back, ", "))));
}

}  // namespace

void take_known_frames(RunContext& c, std::vector<RetouchFrame>& frames) {
    if (frames.empty()) {
        return;
    }
    std::vector<std::string> ids;
    for (const auto& f : frames) {
        ids.push_back(f.imagehash);
    }
    const auto answers = ask(c, ids);
    // Decided before partial answers are used: one Unauthorized failure outweighs them, even if
    // some ids were answered.
    if (session_refused(answers.failures)) {
        // Nothing can go with this session: every frame comes back, none is sent.
        std::uint64_t stayed = 0;
        for (const auto& f : frames) {
            if (f.bak && !original_is_back(
                             restore_from_reserve(f.name, *f.bak, f.dst_dir, c.sender, true))) {
                ++stayed;
            }
        }
        c.state.not_returned += stayed;
        c.state.outcome = fmt::format(
            "Ретушь не начата: сессия истекла — нужно войти заново. Ни один кадр не отправлен; "
            "{}.",
            originals_back_clause(frames.size(), stayed));
        // The outcome text above needs the full frame count, so the list is emptied after it is
        // built.
        frames.clear();
        return;
    }
    const std::set<std::string> unasked_ids(answers.unasked.begin(), answers.unasked.end());
    std::vector<RetouchFrame> known;
    std::vector<RetouchFrame> unasked;
    std::vector<RetouchFrame> unknown;
    for (auto& f : frames) {
        const auto st = answers.items.find(f.imagehash);
        if (st != answers.items.end() && service_holds_job(*st)) {
            known.push_back(std::move(f));
        } else if (unasked_ids.count(f.imagehash) > 0) {
            unasked.push_back(std::move(f));
        } else {
            // Either the service answered and does not hold the job, or the id was asked about and
            // no item came back for it.
            unknown.push_back(std::move(f));
        }
    }
    frames = std::move(unknown);
    if (!known.empty()) {
        adopt(c, known);
    }
    if (!unasked.empty()) {
        // back() needs at least one failure whenever ids stay unasked; it gives the reason from
        // the last round.
        const std::string why = service_error_text(answers.failures.back());
        put_back_unasked(c, unasked, why);
        // frames now holds what is still to be sent, and tracked already includes the jobs adopt
        // took. With 2 unanswered frames and 1 known, the run has a result to follow, so no
        // outcome is set here.
        if (frames.empty() && c.state.tracked.empty()) {
            c.state.outcome = fmt::format(
                "Ретушь не начата: сервер ретуши не ответил на запрос статуса ({}) — ни один кадр "
                "не отправлен.",
                why);
        }
    }
}

}  // namespace kev::ops::retouch::detail
