#include "ops/retouch/pipeline_download.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "ops/engine/file_safety.h"
#include "ops/retouch/changed_original.h"
#include "ops/retouch/expiry_counts.h"
#include "ops/retouch/job_id.h"
#include "ops/retouch/lost_frames.h"
#include "ops/retouch/pending_store.h"
#include "ops/retouch/result_journal.h"

namespace kev::ops::retouch::detail {

namespace {

constexpr std::size_t DOWNLOAD_THREADS = 3;

struct DownloadResult {
    std::string id;
    std::optional<std::string> error;
    std::string written_name;
    bool beside = false;
    bool expired = false;  // the service no longer has the result
    // The reserve copy was another shot by then: the result was set aside (fetched tells).
    std::optional<FetchOutcome> set_aside;
};

void retouch_result_downloader(const RunContext& c, const FinishedJobs& share,
                               const JobStatuses& statuses, std::mutex& results_mutex,
                               std::vector<DownloadResult>& results) {
    std::vector<DownloadResult> mine;
    for (const auto& [id, job] : share) {
        const auto& st = statuses.at(id);
        // The path as a pointer checked once: through the object's iterator the optimiser
        // cannot tell that the value it reads exists.
        const std::string* out = nullptr;
        if (st.is_object()) {
            if (auto it = st.find("out"); it != st.end())
                out = it.value().get_ptr<const std::string*>();
        }
        if (out == nullptr) {
            mine.push_back(
                {id, std::string("сервер не прислал путь к результату"), {}, false, false, {}});
            continue;
        }
        if (reserve_copy_changed(id, job.bak)) {
            auto aside = set_aside_result_of_changed(c.service, *out, job.dst_dir, job.name);
            DownloadResult r{id, aside.error, {}, false, false, std::nullopt};
            r.set_aside = std::move(aside);
            mine.push_back(std::move(r));
            continue;
        }
        const auto fetched = c.service.fetch_result(
            *out, job.dst_dir, job.name,
            noting_placed_result(c.store_dir, id, job.name, job.dst_dir, c.timings.on_step));
        if (fetched.kind == FetchOutcome::Kind::Written) {
            mine.push_back({id, std::nullopt, fetched.written_name, fetched.beside, false, {}});
        } else {
            mine.push_back(
                {id, fetched.error, {}, false, fetched.kind == FetchOutcome::Kind::Expired, {}});
        }
    }
    std::lock_guard<std::mutex> guard(results_mutex);
    for (auto& r : mine) {
        results.push_back(std::move(r));
    }
}

// The finished jobs in a few shares, each downloaded on a thread of its own.
std::vector<DownloadResult> download_results(const RunContext& c, const FinishedJobs& finished,
                                             const JobStatuses& statuses) {
    const std::size_t per = (finished.size() + DOWNLOAD_THREADS - 1) / DOWNLOAD_THREADS;
    std::mutex results_mutex;
    std::vector<DownloadResult> results;
    {
        std::vector<std::jthread> downloaders;
        for (std::size_t i = 0; i < finished.size(); i += per) {
            downloaders.emplace_back([&, i] {
                const FinishedJobs share(finished.begin() + static_cast<std::ptrdiff_t>(i),
                                         finished.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                                finished.size(), i + per)));
                retouch_result_downloader(c, share, statuses, results_mutex, results);
            });
        }
    }
    return results;
}

// A result the service no longer has ends its job, and the frame goes again now under an id
// of its own (the service still lists the old job as done), once a run. False when it is not
// sent: no reserve copy to send, or sent once already.
bool send_again(RunContext& c, PendingBatch& batch, const std::string& id, const RetouchJobRef& job,
                std::uint64_t resends) {
    if (!job.bak || !is_regular(*job.bak) || !c.state.resent.insert(job.name).second) {
        return false;
    }
    batch.erase(id);
    c.sender.log(fmt::format(
        "Кадр {}: результата на сервере уже нет (срок хранения истёк) — отправляю кадр заново.",
        job.name));
    const RetouchPacket packet{RetouchFrame{
        job.name, imagehash(c.order.album_id, *job.bak, resends), *job.bak, job.dst_dir, job.bak}};
    std::atomic<bool> storage_full{false};
    const auto accepted = submit_retouch_packet(c, packet, storage_full);
    if (accepted.empty()) {
        ++c.state.errors;  // its original is back, as the submission's lines say
        return true;
    }
    c.state.accepted_total.fetch_add(1);
    c.state.tracked[packet.front().imagehash] = RetouchJobRef{job.name, job.dst_dir, job.bak};
    return true;
}

// A frame whose result was lost before is lost again: sent once more it would be paid for
// in every run. Its original comes back and it is left to the studio, by name.
void leave_to_studio(RunContext& c, PendingBatch& batch, const std::string& id,
                     const RetouchJobRef& job) {
    ++c.state.errors;
    note_frame_left_to_studio(job.dst_dir, job.name, job.bak ? *job.bak : job.dst_dir / job.name);
    const PutBack back = put_back_original(c, id, job);
    c.sender.log(frame_left_to_studio_line(job.name));
    c.state.left_to_studio.push_back(job.name);
    if (original_is_back(back)) {
        batch.erase(id);
    } else {
        batch.count_failed_fetch(id);
    }
}

// A download that failed: counted, its original put back. A result the service no longer
// has ends the job; an original that stays in the reserve keeps it (the next session settles
// both).
void fail_download(RunContext& c, PendingBatch& batch, const std::string& id,
                   const RetouchJobRef& job, const DownloadResult& r) {
    ++c.state.errors;
    c.sender.log(fmt::format("Не скачано {}: {}", job.name, *r.error));
    const PutBack back = put_back_original(c, id, job);
    if (r.expired && original_is_back(back)) {
        batch.erase(id);
    } else {
        batch.count_failed_fetch(id);
    }
    if (c.timings.on_step) {
        c.timings.on_step("returned");
    }
}

// A job whose reserve copy is another shot now ends once its result is set aside (or gone):
// the shot goes back into album/jpg as a new frame. A result that did not download keeps the
// job, as any failed download does.
void end_changed_job(RunContext& c, PendingBatch& batch, const std::string& id,
                     const RetouchJobRef& job, const DownloadResult& r) {
    const auto kind = r.set_aside->kind;
    if (kind == FetchOutcome::Kind::Failed || kind == FetchOutcome::Kind::WriteFailed) {
        fail_download(c, batch, id, job, r);
        return;
    }
    ++c.state.errors;
    if (return_changed_shot(job.name, *job.bak, job.dst_dir, *r.set_aside, c.sender)) {
        batch.erase(id);
    } else {
        batch.count_failed_fetch(id);
    }
}

// A downloaded result ends its job. A failed one puts its original back but keeps the job:
// the service has the frame, and the next session fetches the result rather than send the
// frame, and pay for it, again.
void end_downloaded_job(RunContext& c, PendingBatch& batch, const std::string& id,
                        const RetouchJobRef& job, const DownloadResult& r) {
    auto& s = c.state;
    if (r.set_aside) {
        end_changed_job(c, batch, id, job, r);
    } else if (!r.error) {
        ++s.written;
        if (r.beside) {
            ++s.written_beside;
            c.sender.log(
                fmt::format("Кадр {}: в album\\jpg под этим именем лежит другой файл — он "
                            "оставлен, результат записан как {}.",
                            job.name, r.written_name));
        }
        c.sender.log(fmt::format("Готово: {} — записан в папку оригинала ({} из {}).", job.name,
                                 s.written, c.frame_count));
        batch.erase(id);
        c.missing.forget(id);
    } else if (r.expired && c.missing.ask_again(id, MissingResults::Clock::now())) {
        s.tracked[id] = job;  // a later round asks for it again
    } else if (r.expired) {
        const auto expiry = count_expiry(c.store_dir, c.base_dir, job.dst_dir, job.name);
        if (expiry.losses > 1) {
            leave_to_studio(c, batch, id, job);
        } else if (!send_again(c, batch, id, job, expiry.resends)) {
            fail_download(c, batch, id, job, r);
        }
    } else {
        fail_download(c, batch, id, job, r);
    }
}

}  // namespace

void download_finished(RunContext& c, PendingBatch& batch, const FinishedJobs& finished,
                       const JobStatuses& statuses) {
    for (const auto& r : download_results(c, finished, statuses)) {
        auto it = c.state.tracked.find(r.id);
        if (it == c.state.tracked.end()) {
            continue;
        }
        const RetouchJobRef job = it->second;
        c.state.tracked.erase(it);
        end_downloaded_job(c, batch, r.id, job, r);
    }
}

}  // namespace kev::ops::retouch::detail
