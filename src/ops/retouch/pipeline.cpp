// The status loop of a run: the packets that the senders hand over are tracked, and a status
// round at a time finds the jobs done (downloaded), failed (their originals put back) or lost.
#include <algorithm>
#include <thread>

#include <fmt/format.h>

#include "ops/retouch/counted_texts.h"
#include "ops/retouch/kept_texts.h"
#include "ops/retouch/pending_store.h"
#include "ops/retouch/pipeline_batch.h"
#include "ops/retouch/pipeline_download.h"
#include "ops/retouch/protocol.h"
#include "ops/retouch/run_state.h"

namespace kev::ops::retouch::detail {

namespace {

// One status round's answers by job id, and the text of its last failed request.
struct StatusRound {
    JobStatuses statuses;
    bool request_failed = false;
    std::string failure;
    bool answered = false;  // the last failed request got an HTTP error status
};

// Asks for the status of every tracked job.
StatusRound ask_statuses(RunContext& c) {
    StatusRound round;
    std::vector<std::string> ids;
    for (const auto& [id, job] : c.state.tracked) {
        ids.push_back(id);
    }
    auto answers = c.service.statuses(ids);
    for (const auto& e : answers.failures) {
        // A refused session answers no later round either: the waiting ends now.
        if (e.api_error() && e.api_error()->kind == ApiError::Kind::Unauthorized) {
            c.state.session_ended.store(true);
            round.request_failed = true;
            continue;
        }
        round.failure = service_error_text(e);
        round.answered = answered_with_status(e);
        c.sender.log(answered_with_status(e)
                         ? fmt::format("Статус недоступен: {} — повторю через 3 с.", round.failure)
                         : std::string("Статус недоступен: нет связи с сервером — повторю "
                                       "через 3 с."));
        round.request_failed = true;
    }
    for (auto it = answers.items.begin(); it != answers.items.end(); ++it) {
        round.statuses[it.key()] = *it;
    }
    return round;
}

// The service stopped answering status requests: no packet goes out any more, those not
// taken yet come back unsent, and once the packets in flight have ended the run stops
// waiting: the originals come back, the jobs stay pending for the next session. The run ends
// with the outcome it sets.
void abandon_run(RunContext& c, std::vector<std::jthread>& senders, const StatusRound& failed,
                 unsigned failed_rounds) {
    auto& s = c.state;
    const std::size_t untaken = s.next_packet.exchange(c.packets.size());
    std::uint64_t unsent = 0;
    for (std::size_t p = untaken; p < c.packets.size(); ++p) {
        for (const auto& f : c.packets[p]) {
            ++s.errors;
            ++unsent;
            put_back_original(c, f.imagehash, RetouchJobRef{f.name, f.dst_dir, f.bak});
        }
    }
    senders.clear();  // the packets in flight end first
    while (auto h = s.handover.try_recv()) {
        take_handover(c, std::move(*h));
    }
    const std::uint64_t taken = s.tracked.size();
    give_up_tracked(c);
    s.outcome = status_gave_up_text(failed.failure, failed.answered, failed_rounds, taken + unsent,
                                    s.not_returned) +
                jobs_kept_sentence(taken);
}

// The service refused the session: the packets not taken yet come back unsent, and once
// those in flight have ended the run stops waiting; the originals come back and the jobs stay
// pending for the next session, which asks about them before any frame could go again.
void end_for_session(RunContext& c, std::vector<std::jthread>& senders) {
    auto& s = c.state;
    const std::size_t untaken = s.next_packet.exchange(c.packets.size());
    std::uint64_t unsent = 0;
    for (std::size_t p = untaken; p < c.packets.size(); ++p) {
        for (const auto& f : c.packets[p]) {
            ++unsent;
            put_back_original(c, f.imagehash, RetouchJobRef{f.name, f.dst_dir, f.bak});
        }
    }
    senders.clear();  // the packets in flight end first
    while (auto h = s.handover.try_recv()) {
        take_handover(c, std::move(*h));
    }
    const std::uint64_t taken = s.tracked.size();
    for (const auto& [id, job] : s.tracked) {
        put_back_original(c, id, job);
    }
    s.tracked.clear();
    unsent += s.unsent.load();
    s.outcome = session_ended_text(unsent, taken, s.not_returned + s.unsent_not_returned.load());
}

// The order folder went while the run waited: no result could be written where it was, nor
// any packet read. No packet goes out any more and, once those in flight have ended, the run
// stops waiting; the jobs stay pending and the originals in the reserve of the order where it
// now lies, for the next session there. The run ends with the move named.
void end_for_moved_order(RunContext& c, std::vector<std::jthread>& senders, std::string moved) {
    auto& s = c.state;
    s.next_packet.exchange(c.packets.size());
    senders.clear();  // the packets in flight end first
    while (auto h = s.handover.try_recv()) {
        take_handover(c, std::move(*h));
    }
    s.outcome = std::move(moved) + jobs_kept_sentence(s.tracked.size());
    s.tracked.clear();
}

// A job the service reports failed: counted, its error logged and its original put back.
void end_failed_job(RunContext& c, PendingBatch& batch, const std::string& id,
                    const RetouchJobRef& job, const json& status) {
    ++c.state.errors;
    c.state.tracked.erase(id);
    std::string why = "без пояснения";
    if (auto e = status.find("error"); e != status.end() && e->is_string()) {
        why = e->get<std::string>();
    }
    c.sender.log(fmt::format("Кадр {}: ошибка сервера: {}", job.name, why));
    // An original that stays in the reserve keeps its job: the next session settles both.
    if (original_is_back(put_back_original(c, id, job))) {
        batch.erase(id);
    }
}

// What a round's statuses said: whether any tracked job was answered, the longest time
// still to wait, and the jobs done.
struct RoundNews {
    bool news = false;
    std::optional<double> eta;
    FinishedJobs finished;
};

RoundNews read_statuses(RunContext& c, PendingBatch& batch, const JobStatuses& statuses) {
    RoundNews round;
    const auto now = MissingResults::Clock::now();
    std::vector<std::string> fresh;
    for (const auto& [id, job] : c.state.tracked) {
        fresh.push_back(id);
    }
    for (const auto& id : fresh) {
        const auto found = statuses.find(id);
        if (found == statuses.end()) {
            continue;
        }
        const json& st = found->second;
        round.news = true;
        const RetouchJobRef job = c.state.tracked.at(id);
        std::string state;
        if (st.is_object()) {
            if (auto v = st.find("state"); v != st.end() && v->is_string()) {
                state = v->get<std::string>();
            }
        }
        if (state == "done") {
            auto out = st.find("out");
            if (out != st.end() && out->is_string()) {
                batch.set_out(id, out->get<std::string>());
            }
            if (!c.missing.waiting(id, now)) {
                round.finished.emplace_back(id, job);
            }
        } else if (state == "error") {
            end_failed_job(c, batch, id, job, st);
        } else if (st.is_object()) {
            if (auto e = st.find("eta_sec"); e != st.end() && e->is_number()) {
                const double v = e->get<double>();
                if (v > 0 && (!round.eta || v > *round.eta)) {
                    round.eta = v;
                }
            }
        }
    }
    return round;
}

// A round whose statuses arrived: the failed jobs end, the finished ones are downloaded
// while the run's order is the active one, and the progress is reported. False when the
// run ends because the service no longer knows its jobs.
bool take_status_round(RunContext& c, PendingBatch& batch, const JobStatuses& statuses,
                       unsigned& lost_rounds) {
    auto& s = c.state;
    const std::uint64_t current = CURRENT_ALBUM_ID.load();
    const RoundNews round = read_statuses(c, batch, statuses);
    const bool downloading = current == c.order.album_id && !round.finished.empty();
    if (downloading) {
        download_finished(c, batch, round.finished, statuses);
    }
    batch.flush(c);
    if (downloading && c.timings.on_step) {
        c.timings.on_step("saved");
    }
    if (round.news || s.tracked.empty()) {
        lost_rounds = 0;
    } else if (++lost_rounds >= c.timings.lost_round_limit) {
        s.outcome =
            "Сервер потерял сведения о заданиях (перезапуск сервиса?). Оригиналы — в "
            "каталоге .bak рядом с jpg.";
        return false;
    }
    if (!s.tracked.empty()) {
        running_jobs_update(c.order.album_id, current == c.order.album_id ? "wait" : "away",
                            round.eta, s.written + s.errors, c.frame_count);
        s.ready_total.store(s.written);
        c.sender.status(status_line(c, s.written));
    }
    c.sender.progress(s.written + s.errors + s.unanswered.load(), c.frame_count);
    return true;
}

}  // namespace

void retouch_pipeline(RunContext& c, std::size_t sender_count) {
    auto& s = c.state;
    s.senders_running.store(sender_count);
    std::vector<std::jthread> senders;
    for (std::size_t i = 0; i < sender_count; ++i) {
        senders.emplace_back([&c] { retouch_sender_worker(c); });
    }
    const auto deadline = std::chrono::steady_clock::now() + c.timings.wait_limit;
    unsigned lost_rounds = 0;
    unsigned failed_rounds = 0;
    PendingBatch batch;

    for (;;) {
        if (auto h = s.handover.try_recv()) {
            take_handover(c, std::move(*h));
            continue;
        }
        batch.flush(c);
        if (s.session_ended.load()) {
            break;
        }
        const std::uint64_t running = s.senders_running.load();
        if (s.tracked.empty()) {
            if (running > 0) {
                std::this_thread::sleep_for(c.timings.idle_nap);
                continue;
            }
            if (!s.handover.empty()) {
                continue;
            }
            break;
        }
        std::this_thread::sleep_for(c.timings.status_period);
        if (c.timings.stats) {
            c.timings.stats->status_rounds.fetch_add(1);
        }

        const StatusRound round = ask_statuses(c);
        if (s.session_ended.load()) {
            break;
        }
        if (auto moved = c.place.moved(true)) {
            end_for_moved_order(c, senders, std::move(*moved));
            break;
        }
        if (round.statuses.empty() && round.request_failed) {
            if (++failed_rounds >= c.timings.status_failure_limit) {
                abandon_run(c, senders, round, failed_rounds);
                break;
            }
        } else {
            failed_rounds = 0;
            if (!take_status_round(c, batch, round.statuses, lost_rounds)) {
                break;
            }
        }
        if (running == 0 && s.handover.empty() && s.tracked.empty()) {
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            s.outcome = fmt::format(
                "Таймаут ожидания ретуши (6 ч): готово {} из {}, ошибок {}; оригиналы — в .bak.",
                s.written, c.frame_count, s.errors);
            break;
        }
    }
    batch.flush(c);
    if (s.session_ended.load() && !s.outcome) {
        end_for_session(c, senders);
    }
    // The jthreads join here: no sender outlives the stage.
}

}  // namespace kev::ops::retouch::detail
