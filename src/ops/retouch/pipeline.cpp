// The status loop of a run and the download of finished frames.
#include <algorithm>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "ops/retouch/path_text.h"
#include "ops/retouch/pending_store.h"
#include "ops/retouch/protocol.h"
#include "ops/retouch/run_state.h"

namespace kev::ops::retouch::detail {

namespace {

constexpr std::size_t STATUS_IDS_PER_REQUEST = 64;
constexpr std::size_t DOWNLOAD_THREADS = 3;

// The pending store's changes of a run, written together: once after the packets that
// arrived together, once after a status round. Every write loads the file under its lock
// and saves it whole, so a write per job made a run's bookkeeping grow with the square of
// its frames.
class PendingBatch {
  public:
    void put(const std::string& id, json item) {
        erased_.erase(id);
        out_.erase(id);
        put_[id] = std::move(item);
    }
    void set_out(const std::string& id, const std::string& out) { out_[id] = out; }
    void erase(const std::string& id) {
        put_.erase(id);
        out_.erase(id);
        erased_.insert(id);
    }

    void flush(const RunContext& c) {
        if (put_.empty() && out_.empty() && erased_.empty()) {
            return;
        }
        bool wrote = false;
        update_pending_retouch(c.base_dir, [&](std::optional<json> items) -> std::optional<json> {
            if (!items && put_.empty()) {
                return std::nullopt;  // no store: no "out" to record, nothing to remove
            }
            json next = items.value_or(json::object());
            bool changed = false;
            for (const auto& id : erased_) {
                changed = next.erase(id) > 0 || changed;
            }
            for (auto& [id, item] : put_) {
                next[id] = std::move(item);
                changed = true;
            }
            for (const auto& [id, out] : out_) {
                auto item = next.find(id);
                if (item != next.end() && item->is_object()) {
                    auto old = item->find("out");
                    if (old == item->end() || *old != out) {
                        (*item)["out"] = out;
                        changed = true;
                    }
                }
            }
            if (!changed) {
                return std::nullopt;
            }
            wrote = true;
            return next;
        });
        if (wrote && c.timings.stats) {
            c.timings.stats->store_writes.fetch_add(1);
        }
        put_.clear();
        out_.clear();
        erased_.clear();
    }

  private:
    std::map<std::string, json> put_;
    std::map<std::string, std::string> out_;
    std::set<std::string> erased_;
};

void take_handover(RunContext& c, PendingBatch& batch, Handover h) {
    if (h.frames.empty()) {
        return;
    }
    for (const auto& f : h.frames) {
        c.state.tracked[f.imagehash] = RetouchJobRef{f.name, f.dst_dir, f.bak};
        batch.put(f.imagehash, json{{"album_id", c.order.album_id},
                                    {"name", f.name},
                                    {"bak", f.bak ? path_text(*f.bak) : std::string()},
                                    {"dst", path_text(f.dst_dir)}});
    }
    c.sender.log(fmt::format("Пакет {} из {} принят сервером ({} {}).", h.packet_index + 1,
                             c.packets.size(), h.frames.size(), frames_word(h.frames.size())));
}

struct DownloadResult {
    std::string id;
    std::optional<std::string> error;
    std::string written_name;
    bool beside = false;
};

void retouch_result_downloader(const RunContext& c,
                               const std::vector<std::pair<std::string, RetouchJobRef>>& share,
                               const json& statuses, std::mutex& results_mutex,
                               std::vector<DownloadResult>& results) {
    std::vector<DownloadResult> mine;
    for (const auto& [id, job] : share) {
        const auto& st = statuses.at(id);
        auto out = st.is_object() ? st.find("out") : st.end();
        if (!st.is_object() || out == st.end() || !out->is_string()) {
            mine.push_back({id, std::string("сервер не прислал путь к результату"), {}, false});
            continue;
        }
        const auto fetched = c.service.fetch_result(out->get<std::string>(), job.dst_dir, job.name);
        if (fetched.kind == FetchOutcome::Kind::Written) {
            mine.push_back({id, std::nullopt, fetched.written_name, fetched.beside});
        } else {
            mine.push_back({id, fetched.error, {}, false});
        }
    }
    std::lock_guard<std::mutex> guard(results_mutex);
    for (auto& r : mine) {
        results.push_back(std::move(r));
    }
}

// Gives every tracked job up: its original back into album/jpg, its pending entry gone.
void give_up_tracked(RunContext& c, PendingBatch& batch) {
    for (const auto& [id, job] : c.state.tracked) {
        ++c.state.errors;
        batch.erase(id);
        if (job.bak) {
            restore_from_reserve(job.name, *job.bak, job.dst_dir, c.sender, false);
        }
    }
    c.state.tracked.clear();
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
            take_handover(c, batch, std::move(*h));
            continue;
        }
        batch.flush(c);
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

        std::vector<std::string> ids;
        for (const auto& [id, job] : s.tracked) {
            ids.push_back(id);
        }
        json statuses = json::object();
        bool request_failed = false;
        std::string failure;
        for (std::size_t i = 0; i < ids.size(); i += STATUS_IDS_PER_REQUEST) {
            const std::vector<std::string> chunk(
                ids.begin() + static_cast<std::ptrdiff_t>(i),
                ids.begin() +
                    static_cast<std::ptrdiff_t>(std::min(ids.size(), i + STATUS_IDS_PER_REQUEST)));
            auto reply = c.service.status(chunk);
            if (!reply) {
                failure = service_error_text(reply.error());
                const bool status_answer = reply.error().api_error() &&
                                           reply.error().api_error()->kind == ApiError::Kind::Http;
                c.sender.log(
                    status_answer
                        ? fmt::format("Статус недоступен: {} — повторю через 3 с.", failure)
                        : std::string("Статус недоступен: нет связи с сервером — повторю "
                                      "через 3 с."));
                request_failed = true;
                continue;
            }
            const json items = status_items(*reply);
            for (auto it = items.begin(); it != items.end(); ++it) {
                statuses[it.key()] = *it;
            }
        }
        if (statuses.empty() && request_failed) {
            if (++failed_rounds >= c.timings.status_failure_limit) {
                // No packet goes out any more; those not taken yet come back unsent.
                const std::size_t untaken = s.next_packet.exchange(c.packets.size());
                std::uint64_t unsent = 0;
                for (std::size_t p = untaken; p < c.packets.size(); ++p) {
                    for (const auto& f : c.packets[p]) {
                        ++s.errors;
                        ++unsent;
                        if (f.bak) {
                            restore_from_reserve(f.name, *f.bak, f.dst_dir, c.sender, false);
                        }
                    }
                }
                senders.clear();  // the packets in flight end first
                while (auto h = s.handover.try_recv()) {
                    take_handover(c, batch, std::move(*h));
                }
                const std::uint64_t given_up = s.tracked.size() + unsent;
                give_up_tracked(c, batch);
                s.outcome = fmt::format(
                    "Сервис ретуши не отвечает на запросы статуса ({}) {} раз подряд — ретушь "
                    "прервана: {} {} не дождались результата, оригиналы возвращены в album\\jpg.",
                    failure, failed_rounds, given_up, frames_word(given_up));
                break;
            }
        } else {
            failed_rounds = 0;
            const std::uint64_t current = CURRENT_ALBUM_ID.load();
            bool news = false;
            std::optional<double> eta;
            std::vector<std::pair<std::string, RetouchJobRef>> to_download;
            std::vector<std::string> fresh;
            for (const auto& [id, job] : s.tracked) {
                fresh.push_back(id);
            }
            for (const auto& id : fresh) {
                auto st = statuses.find(id);
                if (st == statuses.end()) {
                    continue;
                }
                news = true;
                const RetouchJobRef job = s.tracked.at(id);
                std::string state;
                if (st->is_object()) {
                    if (auto v = st->find("state"); v != st->end() && v->is_string()) {
                        state = v->get<std::string>();
                    }
                }
                if (state == "done") {
                    auto out = st->find("out");
                    if (out != st->end() && out->is_string()) {
                        batch.set_out(id, out->get<std::string>());
                    }
                    to_download.emplace_back(id, job);
                } else if (state == "error") {
                    ++s.errors;
                    s.tracked.erase(id);
                    batch.erase(id);
                    std::string why = "без пояснения";
                    if (auto e = st->find("error"); e != st->end() && e->is_string()) {
                        why = e->get<std::string>();
                    }
                    c.sender.log(fmt::format("Кадр {}: ошибка сервера: {}", job.name, why));
                    if (job.bak) {
                        restore_from_reserve(job.name, *job.bak, job.dst_dir, c.sender, false);
                    }
                } else if (st->is_object()) {
                    if (auto e = st->find("eta_sec"); e != st->end() && e->is_number()) {
                        const double v = e->get<double>();
                        if (v > 0 && (!eta || v > *eta)) {
                            eta = v;
                        }
                    }
                }
            }
            if (current == c.order.album_id && !to_download.empty()) {
                const std::size_t per =
                    (to_download.size() + DOWNLOAD_THREADS - 1) / DOWNLOAD_THREADS;
                std::mutex results_mutex;
                std::vector<DownloadResult> results;
                {
                    std::vector<std::jthread> downloaders;
                    for (std::size_t i = 0; i < to_download.size(); i += per) {
                        downloaders.emplace_back([&, i] {
                            const std::vector<std::pair<std::string, RetouchJobRef>> share(
                                to_download.begin() + static_cast<std::ptrdiff_t>(i),
                                to_download.begin() + static_cast<std::ptrdiff_t>(
                                                          std::min(to_download.size(), i + per)));
                            retouch_result_downloader(c, share, statuses, results_mutex, results);
                        });
                    }
                }
                for (const auto& r : results) {
                    auto it = s.tracked.find(r.id);
                    if (it == s.tracked.end()) {
                        continue;
                    }
                    const RetouchJobRef job = it->second;
                    s.tracked.erase(it);
                    batch.erase(r.id);
                    if (!r.error) {
                        ++s.written;
                        if (r.beside) {
                            c.sender.log(fmt::format(
                                "Кадр {}: в album\\jpg под этим именем лежит другой файл — он "
                                "оставлен, результат записан как {}.",
                                job.name, r.written_name));
                        }
                        c.sender.log(
                            fmt::format("Готово: {} — записан в папку оригинала ({} из {}).",
                                        job.name, s.written, c.frame_count));
                    } else {
                        ++s.errors;
                        c.sender.log(fmt::format("Не скачано {}: {}", job.name, *r.error));
                        if (job.bak) {
                            restore_from_reserve(job.name, *job.bak, job.dst_dir, c.sender, false);
                        }
                    }
                }
            }
            batch.flush(c);
            if (news || s.tracked.empty()) {
                lost_rounds = 0;
            } else if (++lost_rounds >= c.timings.lost_round_limit) {
                s.outcome =
                    "Сервер потерял сведения о заданиях (перезапуск сервиса?). Оригиналы — в "
                    "каталоге .bak рядом с jpg.";
                break;
            }
            if (!s.tracked.empty()) {
                running_jobs_update(c.order.album_id, current == c.order.album_id ? "wait" : "away",
                                    eta, s.written + s.errors, c.frame_count);
                s.ready_total.store(s.written);
                c.sender.status(status_line(c, s.written));
            }
            c.sender.progress(s.written + s.errors + s.unanswered.load(), c.frame_count);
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
    // The jthreads join here: no sender outlives the stage.
}

}  // namespace kev::ops::retouch::detail
