#include "ops/retouch/resume.h"

#include <algorithm>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "ops/engine/file_safety.h"
#include "ops/engine/order_lock.h"
#include "ops/engine/path_text.h"
#include "ops/retouch/changed_original.h"
#include "ops/retouch/counted_texts.h"
#include "ops/retouch/expiry_recheck.h"
#include "ops/retouch/frames.h"
#include "ops/retouch/job_id.h"
#include "ops/retouch/kept_texts.h"
#include "ops/retouch/original_back.h"
#include "ops/retouch/pending_store.h"
#include "ops/retouch/protocol.h"
#include "ops/retouch/result_journal.h"
#include "ops/retouch/resume_expired.h"
#include "ops/retouch/resume_lines.h"
#include "ops/retouch/service_client.h"
#include "util/file_io.h"
#include "util/json.h"
#include "util/real_folder.h"

namespace kev::ops::retouch {

using nlohmann::json;
using resume_detail::report_counts;
using resume_detail::report_status_failure;

namespace {

using Expired = resume_detail::ExpiredJob;

// One pending job of the order, its stored paths checked against the order folder.
struct Job {
    std::string id;
    json item;
    std::string name;
    std::optional<std::filesystem::path> bak;
};

// What settling the order's jobs leaves: the jobs kept for the next activation and the
// results that expired.
struct Settled {
    std::vector<std::pair<std::string, json>> kept;
    std::vector<Expired> expired;
    // Kept jobs the service has not answered for: a packet on its way stays so.
    std::set<std::string> unanswered;
    // Done jobs whose result answered 404, with the address their status gave.
    std::vector<std::pair<Job, std::string>> missing;
};

class Resume {
  public:
    Resume(const api::ApiClient& client, const std::filesystem::path& base_dir,
           const ActiveOrder& order, const OpSender& sender, const ResumeOptions& options)
        : service_(client, retouch_base_of(client)),
          base_dir_(base_dir),
          order_(order),
          frame_folder_(order.folder / "album" / "jpg"),
          sender_(sender),
          options_(options) {}

    // The jobs whose name and folder are usable; the others are dropped (with a line when
    // their folder lies outside the order).
    std::vector<Job> usable(const std::vector<std::pair<std::string, json>>& jobs) const {
        std::vector<Job> out;
        for (const auto& [id, item] : jobs) {
            const std::string name = kev::json::text_member(item, "name");
            const std::string dst = kev::json::text_member(item, "dst");
            if (name.empty() || dst.empty()) {
                continue;
            }
            if (!plain_file_name(name) || !item_in_frame_folder(item, order_)) {
                sender_.log(fmt::format(
                    "Кадр {}: папка назначения {} вне папки заказа — задание снято.", name, dst));
                continue;
            }
            // The reserve copy is always the frame's in the order's own reserve folder,
            // wherever the order folder was when the job was stored.
            Job job{id, item, name, std::nullopt};
            if (!kev::json::text_member(item, "bak").empty()) {
                job.bak = reserve_folder_of(frame_folder_) / name;
            }
            out.push_back(std::move(job));
        }
        return out;
    }

    // Jobs whose result a killed session already put in place are done: the frame holds
    // exactly the noted result. The others are left to ask the service about.
    std::vector<Job> without_placed(std::vector<Job> jobs, ResumeCounts& counts) const {
        const auto placed = load_placed_results(base_dir_);
        if (placed.empty()) {
            return jobs;
        }
        std::vector<Job> left;
        for (auto& job : jobs) {
            const auto note = placed.find(job.id);
            if (note != placed.end() && note->second.name == job.name &&
                holds_placed_result(frame_folder_ / job.name, note->second)) {
                ++counts.downloaded;
                sender_.log(fmt::format("Готово за прошлый сеанс: {} — записан в папку оригинала.",
                                        job.name));
                continue;
            }
            left.push_back(std::move(job));
        }
        return left;
    }

    RetouchService::StatusAnswers statuses(const std::vector<Job>& jobs) const {
        std::vector<std::string> ids;
        for (const auto& job : jobs) {
            ids.push_back(job.id);
        }
        return service_.statuses(ids);
    }

    // late: where a job goes whose packet was on its way and that the service does not know
    // yet; without it such a job never reached the service.
    void settle(const Job& job, const json& items, Settled& settled, ResumeCounts& counts,
                std::vector<Job>* late) const {
        auto st = items.find(job.id);
        std::string state;
        if (st != items.end() && st->is_object()) {
            state = kev::json::text_member(*st, "state");
        }
        if (st == items.end() && item_submitting(job.item)) {
            if (late) {
                late->push_back(job);
            } else {
                never_arrived(job, settled);
            }
            return;
        }
        if (state == "queued" || state == "processing") {
            ++counts.in_work;
            settled.kept.emplace_back(job.id, job.item);
        } else if (state == "error") {
            sender_.log(
                fmt::format("Кадр {}: обработка прервана (ошибка сервера), кадр не "
                            "отправлялся повторно; {}.",
                            job.name, original_place(job)));
        } else if (state != "done") {
            sender_.log(
                fmt::format("Кадр {}: сервер о задании не знает (перезапуск сервиса?) — "
                            "обработка прервана, кадр не отправлялся повторно; {}.",
                            job.name, original_place(job)));
        } else if (const std::string out = kev::json::text_member(*st, "out"); out.empty()) {
            sender_.log(
                fmt::format("Кадр {}: сервер сообщил «готов», но не прислал путь — проверю "
                            "при следующем открытии заказа.",
                            job.name));
            ++counts.not_fetched;
            settled.kept.emplace_back(job.id, job.item);
        } else {
            fetch(job, out, settled, counts);
        }
    }

    // Asks again about the jobs whose packet was on its way and that the service did not
    // know, until the grace period after their packet set out has passed; those it still
    // does not know then never reached it. A failed request leaves the rest for the next
    // activation.
    void ask_late(std::vector<Job> late, Settled& settled, ResumeCounts& counts) const {
        using Clock = std::chrono::steady_clock;
        const auto start = Clock::now();
        const auto now_secs = std::chrono::duration_cast<std::chrono::seconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count();
        std::map<std::string, Clock::time_point> until;
        auto latest = start;
        for (const auto& job : late) {
            // The grace runs from when the packet set out, never from a time to come.
            std::int64_t ago = 0;
            if (auto at = job.item.find(SUBMITTED_AT_KEY);
                at != job.item.end() && at->is_number_unsigned()) {
                ago = std::max<std::int64_t>(
                    0, static_cast<std::int64_t>(now_secs) - at->get<std::int64_t>());
            }
            until[job.id] = start + options_.unknown_grace - std::chrono::seconds(ago);
            latest = std::max(latest, until[job.id]);
        }
        if (latest > start) {
            sender_.log(late_packet_line(late.size()));
        }
        while (!late.empty()) {
            std::vector<Job> waiting;
            for (auto& job : late) {
                if (Clock::now() >= until[job.id]) {
                    never_arrived(job, settled);
                } else {
                    waiting.push_back(std::move(job));
                }
            }
            if (waiting.empty()) {
                return;
            }
            std::this_thread::sleep_for(options_.unknown_ask_period);
            const auto answers = statuses(waiting);
            late.clear();
            for (auto& job : waiting) {
                const bool unasked = std::find(answers.unasked.begin(), answers.unasked.end(),
                                               job.id) != answers.unasked.end();
                if (unasked) {
                    settled.kept.emplace_back(job.id, job.item);  // asked again next time
                    settled.unanswered.insert(job.id);
                } else if (answers.items.contains(job.id)) {
                    sender_.log(fmt::format(
                        "Кадр {}: сервер принял пакет с опозданием — кадр не отправлялся "
                        "повторно.",
                        job.name));
                    settle(job, answers.items, settled, counts, nullptr);
                } else {
                    late.push_back(std::move(job));
                }
            }
        }
    }

  private:
    // Where the original of a job the service dropped is now, as the end of its line.
    std::string original_place(const Job& job) const {
        if (!job.bak || exists_any(*job.bak) ||
            !holds_job_original(frame_folder_ / job.name, job.id)) {
            return "оригинал оставлен в .bak";
        }
        return "оригинал уже в album\\jpg";
    }

    // The packet was on its way when a session ended and the service does not know the job:
    // the frame was never sent, and its original comes back. An original that does not come
    // back keeps the job, to be settled at the next activation.
    void never_arrived(const Job& job, Settled& settled) const {
        if (!job.bak) {
            return;
        }
        switch (restore_from_reserve(job.name, *job.bak, frame_folder_, sender_, true, job.id)) {
            case PutBack::Restored:
                sender_.log(restored_original_line(job.name));
                break;
            case PutBack::Beside:
                break;  // its own line says where it went
            case PutBack::AlreadyThere:
                sender_.log(fmt::format(
                    "Кадр {}: не был отправлен на ретушь; оригинал уже в album\\jpg.", job.name));
                break;
            case PutBack::Failed:
                settled.kept.emplace_back(job.id, job.item);
                settled.unanswered.insert(job.id);
                break;
        }
    }

    // A result answered 404 waits for the recheck of all such results together.
    void fetch(const Job& job, const std::string& out, Settled& settled,
               ResumeCounts& counts) const {
        // Below the order folder only: an order renamed while its jobs were asked about is not
        // made again at its old path (the fetch then fails and the job stays).
        (void)fileio::make_dirs_below(order_.folder, frame_folder_);
        if (reserve_copy_changed(job.id, job.bak)) {
            set_aside_changed(job, out, settled, counts);
            return;
        }
        auto fetched = fetch_into_place(job, out);
        if (fetched.kind == FetchOutcome::Kind::Expired) {
            settled.missing.emplace_back(job, out);
            return;
        }
        take_fetched(job, fetched, settled, counts);
    }

  public:
    // The results answered 404 asked for again, together, before any counts as expired.
    void recheck(Settled& settled, ResumeCounts& counts) const {
        if (settled.missing.empty()) {
            return;
        }
        std::map<std::string, const Job*> by_id;
        std::vector<MissingResult> missing;
        for (const auto& [job, out] : settled.missing) {
            by_id[job.id] = &job;
            missing.push_back({job.id, out});
        }
        const auto outcomes =
            recheck_missing_results(service_, options_.expiry_recheck, std::move(missing),
                                    [this, &by_id](const std::string& id, const std::string& out) {
                                        return fetch_into_place(*by_id.at(id), out);
                                    });
        for (const auto& [job, out] : settled.missing) {
            take_fetched(job, outcomes.at(job.id), settled, counts);
        }
        settled.missing.clear();
    }

  private:
    FetchOutcome fetch_into_place(const Job& job, const std::string& out) const {
        return service_.fetch_result(
            out, frame_folder_, job.name,
            noting_placed_result(base_dir_, job.id, job.name, frame_folder_));
    }

    void take_fetched(const Job& job, const FetchOutcome& fetched, Settled& settled,
                      ResumeCounts& counts) const {
        switch (fetched.kind) {
            case FetchOutcome::Kind::Expired:
                settled.expired.push_back({job.id, job.name, frame_folder_, job.bak});
                break;
            case FetchOutcome::Kind::WriteFailed:
                sender_.log(
                    fmt::format("Кадр {}: не удалось записать файл — попробую при следующем "
                                "открытии заказа.",
                                job.name));
                ++counts.not_fetched;
                settled.kept.emplace_back(job.id, job.item);
                break;
            case FetchOutcome::Kind::Failed:
                failed_fetch(job, fetched.error, settled, counts);
                break;
            case FetchOutcome::Kind::Written:
                ++counts.downloaded;
                if (fetched.beside) {
                    sender_.log(
                        fmt::format("Кадр {}: в album\\jpg под этим именем лежит другой файл — "
                                    "он оставлен, результат записан как {}.",
                                    job.name, fetched.written_name));
                }
                sender_.log(fmt::format("Готово за прошлый сеанс: {} — записан в папку оригинала.",
                                        job.name));
                break;
        }
    }

    // The reserve copy is another shot now: the result, the retouch of the earlier one, is
    // set aside and the job ends; the new shot goes back to be sent as a new frame.
    void set_aside_changed(const Job& job, const std::string& out, Settled& settled,
                           ResumeCounts& counts) const {
        const auto fetched = set_aside_result_of_changed(service_, out, frame_folder_, job.name);
        if (fetched.kind == FetchOutcome::Kind::Failed ||
            fetched.kind == FetchOutcome::Kind::WriteFailed) {
            failed_fetch(job, fetched.error, settled, counts);
        } else if (!return_changed_shot(job.name, *job.bak, frame_folder_, fetched, sender_)) {
            settled.kept.emplace_back(job.id, job.item);
            settled.unanswered.insert(job.id);
        }
    }

    // A result that does not download (or is refused) counts against the job; enough such
    // activations in a row give the job up and bring its original back.
    void failed_fetch(const Job& job, const std::string& why, Settled& settled,
                      ResumeCounts& counts) const {
        std::uint64_t failures = 1;
        if (auto f = job.item.find(FETCH_FAILURES_KEY);
            f != job.item.end() && f->is_number_unsigned()) {
            failures = f->get<std::uint64_t>() + 1;
        }
        if (failures >= options_.fetch_failure_limit) {
            const PutBack back = job.bak ? restore_from_reserve(job.name, *job.bak, frame_folder_,
                                                                sender_, false, job.id)
                                         : PutBack::Restored;
            if (original_is_back(back)) {
                sender_.log(fetch_given_up_line(job.name, failures, why));
                return;
            }
            sender_.log(fetch_given_up_kept_line(job.name, failures, why));
            ++counts.not_fetched;
            settled.kept.emplace_back(job.id, job.item);
            settled.unanswered.insert(job.id);
            return;
        }
        sender_.log(
            fmt::format("Кадр {}: скачивание не удалось ({}) — попробую при следующем открытии "
                        "заказа.",
                        job.name, why));
        ++counts.not_fetched;
        json counted = job.item;
        counted[FETCH_FAILURES_KEY] = failures;
        settled.kept.emplace_back(job.id, std::move(counted));
    }

    const RetouchService service_;
    const std::filesystem::path& base_dir_;
    const ActiveOrder& order_;
    const std::filesystem::path frame_folder_;
    const OpSender& sender_;
    const ResumeOptions& options_;
};

// Asks the service about the jobs and settles each by its answer; the jobs whose request
// failed are kept, as asked (unasked). False when nothing was learnt: the store stays as it
// was.
bool settle_jobs(const Resume& resume, const std::vector<Job>& jobs, std::size_t found,
                 Settled& settled, std::set<std::string>& unasked, ResumeCounts& counts,
                 const OpSender& sender) {
    const auto answers = resume.statuses(jobs);
    if (!answers.failures.empty()) {
        const Error& e = answers.failures.back();
        report_status_failure(e, sender);
        counts.unreachable = true;
        counts.failure = status_failure_phrase(e);
        counts.unasked = answers.unasked.size();
        if (answers.unasked.size() == found) {
            return false;
        }
    }
    unasked.insert(answers.unasked.begin(), answers.unasked.end());
    std::vector<Job> late;
    for (const auto& job : jobs) {
        if (unasked.count(job.id) > 0) {
            settled.kept.emplace_back(job.id, job.item);
        } else {
            resume.settle(job, answers.items, settled, counts, &late);
        }
    }
    resume.ask_late(std::move(late), settled, counts);
    resume.recheck(settled, counts);
    return true;
}

// The order's jobs found at the start give way to those kept; entries of other orders, and of
// this order added meanwhile, stay as they are.
void write_settled(const std::filesystem::path& store_dir,
                   const std::vector<std::pair<std::string, json>>& found, const Settled& settled,
                   const std::set<std::string>& unasked) {
    update_pending_retouch(store_dir, [&](std::optional<json> now) -> std::optional<json> {
        json next = now.value_or(json::object());
        for (const auto& [id, item] : found) {
            next.erase(id);
        }
        for (const auto& [id, item] : settled.kept) {
            json kept = item;
            if (unasked.count(id) == 0 && settled.unanswered.count(id) == 0) {
                kept.erase(SUBMITTING_KEY);  // the service has answered for it
            }
            next[id] = std::move(kept);
        }
        return next;
    });
}

}  // namespace

ResumeCounts resume_pending_retouch(const api::ApiClient& client,
                                    const std::filesystem::path& base_dir, const ActiveOrder& order,
                                    const OpSender& sender, const ResumeOptions& options) {
    ResumeCounts counts;
    const std::uint64_t album_id = order.album_id;
    if (running_jobs_contains(album_id)) {
        counts.busy = true;
        return counts;
    }
    const auto lock = take_order_lock(order.folder, LOCK_RESUME);
    if (!lock.held()) {
        counts.busy = lock.busy();
        return counts;
    }
    const auto store_dir = prepared_order_store(order, base_dir, sender);
    const auto store = load_pending_retouch(store_dir);
    if (!store) {
        return counts;
    }
    const auto found = album_pending_items(*store, album_id);
    if (found.empty()) {
        return counts;
    }
    Resume resume(client, store_dir, order, sender, options);
    const auto jobs = resume.without_placed(resume.usable(found), counts);
    Settled settled;
    std::set<std::string> unasked;
    if (!jobs.empty()) {
        sender.log(fmt::format("Проверяю сервер по заказу {}: незавершённых кадров: {}…", album_id,
                               found.size() - counts.downloaded));
        if (!settle_jobs(resume, jobs, found.size(), settled, unasked, counts, sender)) {
            return counts;
        }
    }
    write_settled(store_dir, found, settled, unasked);
    resume_detail::return_expired_jobs(base_dir, store_dir, settled.expired, sender);
    report_counts(counts, sender);
    return counts;
}

}  // namespace kev::ops::retouch
