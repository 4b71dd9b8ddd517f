#include "ops/retouch/run.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "ops/files/os_error.h"
#include "ops/retouch/file_safety.h"
#include "ops/retouch/frames.h"
#include "ops/retouch/job_id.h"
#include "ops/retouch/path_text.h"
#include "ops/retouch/pending_store.h"
#include "ops/retouch/protocol.h"
#include "ops/retouch/service_client.h"
#include "ops/retouch/submit_body.h"

namespace kev::ops::retouch {

using nlohmann::json;

namespace {

constexpr std::uint64_t kStoragePauseSecs = 15;
constexpr std::uint64_t kStoragePauseMaxSecs = 300;
constexpr unsigned kSubmitAttempts = 2;
constexpr std::size_t kStatusIdsPerRequest = 64;
constexpr std::size_t kDownloadThreads = 3;

std::uint64_t unix_now() {
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
    return s > 0 ? static_cast<std::uint64_t>(s) : 0;
}

struct Handover {
    std::size_t packet_index = 0;
    std::vector<RetouchFrame> frames;
};

class HandoverChannel {
  public:
    void send(Handover h) {
        std::lock_guard<std::mutex> guard(mutex_);
        queue_.push_back(std::move(h));
    }
    std::optional<Handover> try_recv() {
        std::lock_guard<std::mutex> guard(mutex_);
        if (queue_.empty()) {
            return std::nullopt;
        }
        Handover h = std::move(queue_.front());
        queue_.pop_front();
        return h;
    }
    bool empty() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return queue_.empty();
    }

  private:
    mutable std::mutex mutex_;
    std::deque<Handover> queue_;
};

struct RetouchJobRef {
    std::string name;
    std::filesystem::path dst_dir;
    std::optional<std::filesystem::path> bak;
};

struct RetouchRunState {
    std::atomic<std::size_t> next_packet{0};
    std::atomic<std::uint64_t> packets_sent{0};
    std::atomic<std::uint64_t> accepted_total{0};
    std::atomic<std::uint64_t> ready_total{0};
    std::atomic<std::uint64_t> senders_running{0};
    std::atomic<std::uint64_t> pause_until{0};
    std::atomic<std::uint64_t> pause_secs{kStoragePauseSecs};
    HandoverChannel handover;
    std::map<std::string, RetouchJobRef> tracked;
    std::uint64_t written = 0;
    std::uint64_t errors = 0;
    std::optional<std::string> outcome;  // an error Done
};

// What the run shares with its senders and the status loop.
struct RunContext {
    const api::ApiClient& client;
    RetouchService service;
    const ActiveOrder& order;
    const std::filesystem::path& base_dir;
    const OpSender& sender;
    const RetouchTimings& timings;
    std::vector<RetouchPacket> packets;
    std::uint64_t frame_count = 0;
    json params;
    RetouchRunState state;
};

std::string strip_full_stops(std::string s) {
    while (!s.empty() && s.back() == '.') {
        s.pop_back();
    }
    return s;
}

std::string join(const std::vector<std::string>& items, const char* sep) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) {
            out += sep;
        }
        out += items[i];
    }
    return out;
}

void put_back(const RetouchFrame& f, const OpSender& sender, bool quiet) {
    if (f.bak) {
        restore_from_reserve(f.name, *f.bak, f.dst_dir, sender, quiet);
    }
}

std::string status_line(const RunContext& c, std::uint64_t ready) {
    const auto packets = static_cast<std::uint64_t>(c.packets.size());
    return fmt::format("пакет {} из {} отправлен · принято сервером {} · готово {} {}",
                       std::min(packets, c.state.packets_sent.load()), packets,
                       c.state.accepted_total.load(), ready, frames_word(ready));
}

std::vector<std::string> submit_retouch_packet(RunContext& c, const RetouchPacket& packet,
                                               std::atomic<bool>& storage_full) {
    const OpSender& sender = c.sender;
    std::vector<const RetouchFrame*> ready;
    for (const auto& f : packet) {
        std::error_code ec;
        const bool readable = std::filesystem::is_regular_file(f.upload_path, ec);
        std::FILE* probe = readable ? std::fopen(f.upload_path.c_str(), "rb") : nullptr;
        if (!probe) {
            const int err = ec ? ec.value() : errno;
            sender.log(fmt::format("Пропущен {}: {}", f.name, files::os_error_text(err)));
            put_back(f, sender, false);
            continue;
        }
        std::fclose(probe);
        ready.push_back(&f);
    }
    if (ready.empty()) {
        return {};
    }
    std::vector<std::string> ids;
    std::vector<SubmitFile> files;
    for (const auto* f : ready) {
        ids.push_back(f->imagehash);
        files.push_back({f->name, f->upload_path});
    }
    const std::string meta = submit_meta_text(c.order.album_id, ids, c.params);

    Result<json> reply = fail("не отправлено");
    for (unsigned attempt = 1; attempt <= kSubmitAttempts; ++attempt) {
        auto body = build_submit_body(meta, files, random_boundary());
        reply = body ? c.service.submit(*body) : Result<json>(fail(std::move(body).error()));
        if (reply) {
            break;
        }
        if (attempt < kSubmitAttempts) {
            sender.log(fmt::format("Пакет из {} {}: сбой отправки ({}) — повторяю через 2 с…",
                                   ready.size(), frames_word_genitive(ready.size()),
                                   reply.error().top()));
            std::this_thread::sleep_for(c.timings.submit_retry_delay);
        }
    }
    if (!reply) {
        sender.log(
            fmt::format("Пакет {} не отправлен после двух попыток: {} — оригиналы возвращены.",
                        join(ids, ", "), reply.error().top()));
        for (const auto* f : ready) {
            put_back(*f, sender, false);
        }
        return {};
    }

    const SubmitOutcome outcome = classify_submit_reply(*reply);
    std::vector<std::string> accepted = outcome.accepted;
    auto frame_of = [&](const std::string& id) -> const RetouchFrame* {
        for (const auto* f : ready) {
            if (f->imagehash == id) {
                return f;
            }
        }
        return nullptr;
    };
    for (const auto& id : outcome.already_queued) {
        const auto* f = frame_of(id);
        sender.log(
            fmt::format("{}: уже принят сервером ранее — считаю принятым.", f ? f->name : id));
        accepted.push_back(id);
    }
    if (outcome.storage_full) {
        storage_full.store(true);
    }
    std::map<std::string, std::size_t> per_reason;
    for (const auto& r : outcome.refused) {
        ++per_reason[r.reason];
    }
    std::map<std::string, bool> reported;
    for (const auto& r : outcome.refused) {
        if (r.reason == "storage_full") {
            continue;
        }
        const std::string text = strip_full_stops(retouch_reason_text(r.reason));
        const std::size_t n = per_reason[r.reason];
        if (n == 1) {
            sender.log(fmt::format("Отклонён {}: {}.", r.id, text));
        } else if (!reported[r.reason]) {
            reported[r.reason] = true;
            sender.log(fmt::format("Отклонено {} {}: {}.", n, frames_word(n), text));
        }
    }
    for (const auto& r : outcome.refused) {
        append_debug_log(fmt::format("отказ пакета: {}: {}", r.id,
                                     r.reason.empty() ? std::string("без причины") : r.reason));
        const auto* f = frame_of(r.id);
        if (f) {
            put_back(*f, sender, r.reason == "storage_full" || per_reason[r.reason] >= 2);
        }
    }
    return accepted;
}

void retouch_sender_worker(RunContext& c) {
    auto& s = c.state;
    for (;;) {
        if (unix_now() < s.pause_until.load()) {
            std::this_thread::sleep_for(c.timings.pause_poll);
            continue;
        }
        const std::size_t index = s.next_packet.fetch_add(1);
        if (index >= c.packets.size()) {
            break;
        }
        std::atomic<bool> storage_full{false};
        const auto accepted = submit_retouch_packet(c, c.packets[index], storage_full);
        if (storage_full.load()) {
            const std::uint64_t w = s.pause_secs.load();
            s.pause_secs.store(std::min(2 * w, kStoragePauseMaxSecs));
            const auto wait = std::chrono::duration_cast<std::chrono::seconds>(
                c.timings.pause_second * static_cast<long long>(w));
            // A scaled pause shorter than a second still waits for the clock to move on.
            s.pause_until.store(unix_now() + static_cast<std::uint64_t>(wait.count()));
            c.sender.log(
                fmt::format("Хранилище заполнено. Пауза: ждём место, продолжаем через {} с…{}", w,
                            c.service.free_space_note()));
        } else if (!accepted.empty()) {
            s.pause_secs.store(kStoragePauseSecs);
        }
        s.packets_sent.fetch_add(1);
        if (!accepted.empty()) {
            s.accepted_total.fetch_add(accepted.size());
            Handover h;
            h.packet_index = index;
            for (const auto& f : c.packets[index]) {
                if (std::find(accepted.begin(), accepted.end(), f.imagehash) != accepted.end()) {
                    h.frames.push_back(f.clone());
                }
            }
            s.handover.send(std::move(h));
        }
        running_jobs_update(c.order.album_id, "upload", std::nullopt, s.accepted_total.load(),
                            c.frame_count);
        c.sender.status(status_line(c, s.ready_total.load()));
    }
    s.senders_running.fetch_sub(1);
}

void take_handover(RunContext& c, Handover h) {
    if (h.frames.empty()) {
        return;
    }
    for (const auto& f : h.frames) {
        c.state.tracked[f.imagehash] = RetouchJobRef{f.name, f.dst_dir, f.bak};
    }
    update_pending_retouch(c.base_dir, [&](std::optional<json> items) -> std::optional<json> {
        json next = items.value_or(json::object());
        for (const auto& f : h.frames) {
            next[f.imagehash] = json{{"album_id", c.order.album_id},
                                     {"name", f.name},
                                     {"bak", f.bak ? path_text(*f.bak) : std::string()},
                                     {"dst", path_text(f.dst_dir)}};
        }
        return next;
    });
    c.sender.log(fmt::format("Пакет {} из {} принят сервером ({} {}).", h.packet_index + 1,
                             c.packets.size(), h.frames.size(), frames_word(h.frames.size())));
}

struct DownloadResult {
    std::string id;
    std::optional<std::string> error;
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
            mine.push_back({id, std::string("сервер не прислал путь к результату")});
            continue;
        }
        const auto fetched = c.service.fetch_result(out->get<std::string>(), job.dst_dir, job.name);
        if (fetched.kind == FetchOutcome::Kind::Written) {
            mine.push_back({id, std::nullopt});
        } else {
            mine.push_back({id, fetched.error});
        }
    }
    std::lock_guard<std::mutex> guard(results_mutex);
    for (auto& r : mine) {
        results.push_back(std::move(r));
    }
}

void retouch_pipeline(RunContext& c, std::size_t sender_count) {
    auto& s = c.state;
    s.senders_running.store(sender_count);
    std::vector<std::jthread> senders;
    for (std::size_t i = 0; i < sender_count; ++i) {
        senders.emplace_back([&c] { retouch_sender_worker(c); });
    }
    const auto deadline = std::chrono::steady_clock::now() + c.timings.wait_limit;
    unsigned lost_rounds = 0;
    const std::string base = c.service.base();

    for (;;) {
        if (auto h = s.handover.try_recv()) {
            take_handover(c, std::move(*h));
            continue;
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

        std::vector<std::string> ids;
        for (const auto& [id, job] : s.tracked) {
            ids.push_back(id);
        }
        json statuses = json::object();
        bool request_failed = false;
        for (std::size_t i = 0; i < ids.size(); i += kStatusIdsPerRequest) {
            const std::vector<std::string> chunk(
                ids.begin() + static_cast<std::ptrdiff_t>(i),
                ids.begin() +
                    static_cast<std::ptrdiff_t>(std::min(ids.size(), i + kStatusIdsPerRequest)));
            auto reply = c.service.status(chunk);
            if (!reply) {
                c.sender.log("Статус недоступен: нет связи с сервером — повторю через 3 с.");
                request_failed = true;
                continue;
            }
            const json items = status_items(*reply);
            for (auto it = items.begin(); it != items.end(); ++it) {
                statuses[it.key()] = *it;
            }
        }
        if (!(statuses.empty() && request_failed)) {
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
                        const std::string out_text = out->get<std::string>();
                        update_pending_retouch(
                            c.base_dir, [&](std::optional<json> items) -> std::optional<json> {
                                if (!items) {
                                    return std::nullopt;
                                }
                                auto item = items->find(id);
                                if (item == items->end() || !item->is_object()) {
                                    return std::nullopt;
                                }
                                (*item)["out"] = out_text;
                                return items;
                            });
                    }
                    to_download.emplace_back(id, job);
                } else if (state == "error") {
                    ++s.errors;
                    s.tracked.erase(id);
                    remove_pending_retouch_item(c.base_dir, id);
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
                    (to_download.size() + kDownloadThreads - 1) / kDownloadThreads;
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
                    remove_pending_retouch_item(c.base_dir, r.id);
                    if (!r.error) {
                        ++s.written;
                        c.sender.log(
                            fmt::format("Готово: {} — записан в папку оригинала ({} из {}).",
                                        job.name, s.written, c.frame_count));
                    } else {
                        ++s.errors;
                        c.sender.log(fmt::format("Не скачано {}: {}", job.name,
                                                 api::user_error_text_of_message(*r.error)));
                        if (job.bak) {
                            restore_from_reserve(job.name, *job.bak, job.dst_dir, c.sender, false);
                        }
                    }
                }
            }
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
            c.sender.progress(s.written + s.errors, c.frame_count);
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
    // The jthreads join here: no sender outlives the stage.
}

}  // namespace

void run_retouch_op(const api::ApiClient& client, const ActiveOrder& order, const json& chain,
                    const std::filesystem::path& base_dir, const OpSender& sender,
                    const RetouchTimings& timings) {
    const auto started = std::chrono::steady_clock::now();
    const std::uint64_t album_id = order.album_id;
    const auto frames = list_retouch_frames(order.folder);
    for (const auto& name : frames.unsendable_names) {
        std::string shown = name;
        for (auto& ch : shown) {
            if (ch == '\r' || ch == '\n') {
                ch = ' ';
            }
        }
        sender.log(fmt::format(
            "Пропуск {}: в имени файла перевод строки — такой кадр нельзя отправить.", shown));
    }
    if (frames.new_frames.empty() && frames.processed_names.empty()) {
        running_jobs_remove(album_id);
        sender.done_err("В album\\jpg нет JPG-файлов — отправлять нечего.");
        return;
    }
    if (!frames.processed_names.empty()) {
        sender.log(fmt::format("Уже обработаны ранее и не отправляются повторно ({}): {}.",
                               frames.processed_names.size(), join(frames.processed_names, ", ")));
    }
    if (frames.new_frames.empty()) {
        running_jobs_remove(album_id);
        sender.done_ok("Все кадры уже обработаны — повторная отправка не нужна.");
        return;
    }

    // One run per order across every process of this base folder; the restore of unsent
    // originals stands back while the lock is held.
    auto run_lock = FileLock::try_acquire(order_run_lock_path(base_dir, album_id));
    if (!run_lock) {
        sender.done_err("Ретушь по этому заказу уже выполняется — дождитесь окончания.");
        return;
    }
    // The order is listed as running before its first frame leaves album/jpg.
    RUNNING_JOBS.insert_if_absent({std::nullopt, "upload", album_id, 0,
                                   static_cast<std::uint64_t>(frames.new_frames.size())});

    std::vector<RetouchFrame> moved;
    for (const auto& f : frames.new_frames) {
        const auto folder =
            f.path.has_parent_path() ? f.path.parent_path() : std::filesystem::path(".");
        const auto reserve = reserve_folder_of(folder);
        std::error_code ec;
        std::filesystem::create_directories(reserve, ec);
        if (ec) {
            sender.log(fmt::format("Пропуск {}: не создать {}: {}", f.name, path_text(reserve),
                                   files::os_error_text(ec)));
            continue;
        }
        const auto bak = reserve / f.name;
        auto m = move_no_replace(f.path, bak);
        if (!m) {
            sender.log(
                fmt::format("Пропуск {}: не переместить в резерв: {}", f.name, m.error().top()));
            continue;
        }
        moved.push_back({f.name, imagehash(album_id, bak), bak, folder, bak});
    }
    if (moved.empty()) {
        running_jobs_remove(album_id);
        sender.done_err("Не удалось подготовить резерв кадров — ничего не отправлено.");
        return;
    }
    if (!(chain.is_array() && !chain.empty())) {
        sender.log("Цепочка не выбрана — сервер применит контрактную цепочки по умолчанию.");
    }
    RunContext c{client,
                 RetouchService(client, retouch_base_of(client)),
                 order,
                 base_dir,
                 sender,
                 timings,
                 {},
                 moved.size(),
                 retouch_params(chain),
                 {}};
    sender.progress(0, c.frame_count);
    running_jobs_update(album_id, "upload", std::nullopt, 0, c.frame_count);
    for (std::size_t i = 0; i < moved.size(); i += RETOUCH_PACKET_FRAMES) {
        c.packets.emplace_back(moved.begin() + static_cast<std::ptrdiff_t>(i),
                               moved.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                   moved.size(), i + RETOUCH_PACKET_FRAMES)));
    }
    const std::size_t sender_count = std::min(c.packets.size(), RETOUCH_MAX_SENDERS);
    sender.log(fmt::format(
        "Оригиналы перемещены в резерв; конвейер: {} {}, пакетов {}, по {} {}, отправителей {}.",
        c.frame_count, frames_word(c.frame_count), c.packets.size(), RETOUCH_PACKET_FRAMES,
        frames_word(RETOUCH_PACKET_FRAMES), sender_count));
    retouch_pipeline(c, sender_count);

    running_jobs_remove(album_id);
    const auto& s = c.state;
    if (s.outcome) {
        sender.done_err(*s.outcome);
        return;
    }
    if (s.accepted_total.load() == 0) {
        sender.done_err("Сервер не принял ни одного кадра — смотрите журнал (все пакеты отбиты).");
        return;
    }
    if (s.written == 0 && s.errors > 0) {
        sender.done_err(fmt::format(
            "Ни один кадр не вернулся с ретуши: ошибок {} — оригиналы возвращены, смотрите журнал.",
            s.errors));
        return;
    }
    const auto secs = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started)
            .count());
    std::string text = fmt::format(
        "Ретушь готова: {} {} записаны в папку оригиналов под исходными именами; оригиналы "
        "сохранены в резерве. Готово за {}.",
        s.written, frames_word(s.written), duration_text(secs));
    if (s.errors > 0) {
        text += fmt::format(" Ошибок: {}.", s.errors);
    }
    sender.done_ok(text);
}

}  // namespace kev::ops::retouch
