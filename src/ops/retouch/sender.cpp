// The packet senders of a run: submission, refusals, the storage-full pause.
#include <algorithm>
#include <map>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "ops/engine/file_safety.h"
#include "ops/engine/path_text.h"
#include "ops/retouch/counted_texts.h"
#include "ops/retouch/kept_texts.h"
#include "ops/retouch/pending_store.h"
#include "ops/retouch/pipeline_batch.h"
#include "ops/retouch/protocol.h"
#include "ops/retouch/run_state.h"
#include "ops/retouch/submit_body.h"
#include "util/file_io.h"

namespace kev::ops::retouch::detail {

namespace {

constexpr std::uint64_t STORAGE_PAUSE_MAX_SECS = 300;
constexpr unsigned SUBMIT_ATTEMPTS = 2;

std::string strip_full_stops(std::string s) {
    while (!s.empty() && s.back() == '.') {
        s.pop_back();
    }
    return s;
}

PutBack put_back(const RetouchFrame& f, const OpSender& sender, bool quiet) {
    if (f.bak) {
        return restore_from_reserve(f.name, *f.bak, f.dst_dir, sender, quiet);
    }
    return PutBack::Restored;
}

// Puts every frame's original back before any line says so; gives how many stayed in the
// reserve.
std::uint64_t put_back_all(const std::vector<const RetouchFrame*>& frames, const OpSender& sender) {
    std::uint64_t not_returned = 0;
    for (const auto* f : frames) {
        if (!original_is_back(put_back(*f, sender, false))) {
            ++not_returned;
        }
    }
    return not_returned;
}

bool session_expired(const Error& e) {
    return e.api_error() && e.api_error()->kind == ApiError::Kind::Unauthorized;
}

// The ids of the packet whose jobs the service reports in any state; none when it does not
// answer.
std::vector<std::string> jobs_the_service_knows(const RunContext& c,
                                                const std::vector<std::string>& ids) {
    const auto answers = c.service.statuses(ids);
    std::vector<std::string> known;
    for (const auto& id : ids) {
        if (answers.items.contains(id)) {
            known.push_back(id);
        }
    }
    return known;
}

using Frames = std::vector<const RetouchFrame*>;

// The packet's frames whose files can be read; each other one has its original back.
Frames readable_frames(RunContext& c, const RetouchPacket& packet) {
    Frames ready;
    for (const auto& f : packet) {
        if (auto why = frame_unreadable_text(f.upload_path)) {
            c.state.unreadable.fetch_add(1);
            c.sender.log(fmt::format("Пропущен {}: {}", f.name, *why));
            put_back(f, c.sender, false);
            continue;
        }
        ready.push_back(&f);
    }
    return ready;
}

// The answer to a packet, or why there is none; maybe_taken: the packet left whole and its
// answer was lost, so the service may hold it.
struct Sent {
    Result<json> reply = fail("не отправлено");
    bool maybe_taken = false;
};

// Sends the packet, once more after a failure that shows it was not taken; never again once it
// may have been taken (each submission is charged).
Sent send_packet(RunContext& c, const Frames& ready, const std::vector<std::string>& ids,
                 const std::string& meta) {
    std::vector<SubmitFile> files;
    for (const auto* f : ready) {
        files.push_back({f->name, f->upload_path});
    }
    Sent sent;
    auto& reply = sent.reply;
    for (unsigned attempt = 1; attempt <= SUBMIT_ATTEMPTS; ++attempt) {
        auto body = build_submit_body(meta, files, random_boundary());
        if (body) {
            c.state.submissions.fetch_add(1);
        }
        reply = body ? c.service.submit(*body) : Result<json>(fail(std::move(body).error()));
        if (reply) {
            break;
        }
        // A refused session is the service's own answer: nothing was taken, and no packet
        // goes with this session any more.
        if (session_expired(reply.error())) {
            break;
        }
        // The packet may have arrived although its answer did not: the frames the service
        // knows are taken, and neither sent again nor given back.
        if (auto known = jobs_the_service_knows(c, ids); !known.empty()) {
            c.sender.log(fmt::format(
                "Пакет из {} {}: ответ сервера не дошёл ({}), но сервер уже знает {} из них — "
                "считаю {} принятыми, повторно не отправляю.",
                ready.size(), frames_word_genitive(ready.size()), reply.error().top(), known.size(),
                known.size() == 1 ? "его" : "их"));
            reply = json{{"accepted", known}};
            break;
        }
        // A packet that left whole may still be on its way into the service's queue: sent
        // again it could be charged twice. Its frames stay recorded as on their way, and the
        // next session asks the service about them over its grace period.
        if (reply.error().api_error() && reply.error().api_error()->reply_lost()) {
            sent.maybe_taken = true;
            break;
        }
        if (attempt < SUBMIT_ATTEMPTS) {
            c.sender.log(fmt::format("Пакет из {} {}: сбой отправки ({}) — повторяю через 2 с…",
                                     ready.size(), frames_word_genitive(ready.size()),
                                     reply.error().top()));
            std::this_thread::sleep_for(c.timings.submit_retry_delay);
        }
    }
    return sent;
}

// A packet without an answer: every original comes back, and the line says why.
void give_up_unanswered_packet(RunContext& c, const Frames& ready,
                               const std::vector<std::string>& ids, const Sent& sent) {
    const OpSender& sender = c.sender;
    const Error& error = sent.reply.error();
    if (sent.maybe_taken) {
        const auto stayed = put_back_all(ready, sender);
        sender.log(fmt::format(
            "Пакет {}: ответ сервера не дошёл ({}) — сервер мог принять пакет, поэтому повторно "
            "он не отправляется; {}. При следующем запуске спрошу сервер об этих кадрах.",
            join(ids, ", "), error.top(), originals_back_clause(ready.size(), stayed)));
        return;
    }
    record_accepted(c, ready, {});
    const auto stayed = put_back_all(ready, sender);
    if (session_expired(error)) {
        c.state.unsent.fetch_add(ready.size());
        c.state.unsent_not_returned.fetch_add(stayed);
        c.state.session_ended.store(true);
        sender.log(fmt::format("Пакет из {} {} не отправлен: {}; {}.", ready.size(),
                               frames_word_genitive(ready.size()), error.top(),
                               originals_back_clause(ready.size(), stayed)));
        return;
    }
    sender.log(fmt::format("Пакет {} не отправлен после двух попыток: {} — {}.", join(ids, ", "),
                           error.top(), originals_back_clause(ready.size(), stayed)));
}

const RetouchFrame* frame_of(const Frames& ready, const std::string& id) {
    for (const auto* f : ready) {
        if (f->imagehash == id) {
            return f;
        }
    }
    return nullptr;
}

// The ids the reply took that name a frame of this packet and that it does not refuse too: a
// reply that both accepts and refuses a frame is taken at its refusal, so that no result lands
// beside an original that is back.
std::vector<std::string> accepted_frames(const OpSender& sender, const Frames& ready,
                                         const SubmitOutcome& outcome) {
    std::set<std::string> refused_ids;
    for (const auto& r : outcome.refused) {
        refused_ids.insert(r.id);
    }
    std::vector<std::string> accepted;
    auto take = [&](const std::string& id) {
        if (!frame_of(ready, id)) {
            append_debug_log(fmt::format("принят неизвестный кадр: {}", id));
        } else if (refused_ids.count(id) > 0) {
            append_debug_log(fmt::format("принят и отклонён одновременно: {}", id));
        } else if (std::find(accepted.begin(), accepted.end(), id) == accepted.end()) {
            accepted.push_back(id);
        }
    };
    for (const auto& id : outcome.accepted) {
        take(id);
    }
    for (const auto& id : outcome.already_queued) {
        if (refused_ids.count(id) > 0) {
            continue;
        }
        const auto* f = frame_of(ready, id);
        sender.log(
            fmt::format("{}: уже принят сервером ранее — считаю принятым.", f ? f->name : id));
        take(id);
    }
    return accepted;
}

// The refusals by reason: one line per refused frame, or one per reason held by several.
void report_refusals(const OpSender& sender, const SubmitOutcome& outcome,
                     std::map<std::string, std::size_t>& per_reason) {
    for (const auto& r : outcome.refused) {
        ++per_reason[r.reason];
    }
    std::set<std::string> reported;
    for (const auto& r : outcome.refused) {
        if (r.reason == "storage_full") {
            continue;
        }
        const std::string text = strip_full_stops(retouch_reason_text(r.reason));
        const std::size_t n = per_reason[r.reason];
        if (n == 1) {
            sender.log(fmt::format("Отклонён {}: {}.", r.id, text));
        } else if (reported.insert(r.reason).second) {
            sender.log(refused_many_line(n, text));
        }
    }
}

// Frames the reply names nowhere would wait in the reserve until the next activation of the
// order: they come back now, by name.
void put_back_unnamed(RunContext& c, const Frames& ready, const std::vector<std::string>& accepted,
                      const Frames& refused) {
    Frames unanswered;
    for (const auto* f : ready) {
        const bool taken =
            std::find(accepted.begin(), accepted.end(), f->imagehash) != accepted.end();
        if (!taken && std::find(refused.begin(), refused.end(), f) == refused.end()) {
            unanswered.push_back(f);
        }
    }
    if (unanswered.empty()) {
        return;
    }
    c.state.unanswered.fetch_add(unanswered.size());
    if (unanswered.size() == ready.size()) {
        c.sender.log(fmt::format(
            "Пакет из {} {}: ответ сервера не назвал ни одного кадра пакета — оригиналы "
            "возвращены.",
            ready.size(), frames_word_genitive(ready.size())));
        for (const auto* f : unanswered) {
            put_back(*f, c.sender, false);
        }
        return;
    }
    for (const auto* f : unanswered) {
        c.sender.log(fmt::format(
            "Кадр {}: сервер не подтвердил приём — оригинал возвращён в album\\jpg.", f->name));
        put_back(*f, c.sender, true);
    }
}

// The service's answer to the packet: the frames it took are recorded, every other one has its
// original back. Gives the ids taken.
std::vector<std::string> take_reply(RunContext& c, const Frames& ready, const json& reply,
                                    std::atomic<bool>& storage_full) {
    const SubmitOutcome outcome = classify_submit_reply(reply);
    const auto accepted = accepted_frames(c.sender, ready, outcome);
    if (outcome.storage_full) {
        storage_full.store(true);
    }
    std::map<std::string, std::size_t> per_reason;
    report_refusals(c.sender, outcome, per_reason);
    // The store holds the accepted frames alone before any original comes back: a frame
    // back in album/jpg is never also a job of the order.
    record_accepted(c, ready, accepted);
    Frames refused;
    for (const auto& r : outcome.refused) {
        append_debug_log(fmt::format("отказ пакета: {}: {}", r.id,
                                     r.reason.empty() ? std::string("без причины") : r.reason));
        const auto* f = frame_of(ready, r.id);
        if (f && std::find(refused.begin(), refused.end(), f) == refused.end()) {
            refused.push_back(f);
            put_back(*f, c.sender, r.reason == "storage_full" || per_reason[r.reason] >= 2);
        }
    }
    put_back_unnamed(c, ready, accepted, refused);
    return accepted;
}

}  // namespace

std::vector<std::string> submit_retouch_packet(RunContext& c, const RetouchPacket& packet,
                                               std::atomic<bool>& storage_full) {
    const Frames ready = readable_frames(c, packet);
    if (ready.empty()) {
        return {};
    }
    std::vector<std::string> ids;
    for (const auto* f : ready) {
        ids.push_back(f->imagehash);
    }
    const std::string meta = submit_meta_text(c.order.album_id, ids, c.params);
    // Before the request leaves: a session that ends while the packet is on its way still
    // knows where its frames went, and the resume asks the service whether they arrived.
    // A packet whose frames the store cannot hold is not sent: a session cut short after it
    // left would take its frames for unsent and send them, and bill them, again.
    if (!record_submitting(c, ready)) {
        const auto stayed = put_back_all(ready, c.sender);
        c.sender.log(fmt::format("Пакет {} не отправлен: не записывается {} в {} — {}.",
                                 join(ids, ", "), PENDING_STORE_NAME, path_text(c.store_dir),
                                 originals_back_clause(ready.size(), stayed)));
        return {};
    }
    c.submit_step("submitting");
    const Sent sent = send_packet(c, ready, ids, meta);
    if (!sent.reply) {
        give_up_unanswered_packet(c, ready, ids, sent);
        return {};
    }
    c.submit_step("answered");
    return take_reply(c, ready, *sent.reply, storage_full);
}

void retouch_sender_worker(RunContext& c) {
    auto& s = c.state;
    for (;;) {
        if (s.session_ended.load()) {
            break;  // the packets not taken come back unsent (the status loop)
        }
        if (monotonic_ms() < s.pause_until.load()) {
            if (s.next_packet.load() >= c.packets.size()) {
                break;  // nothing left to wait for
            }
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
            s.pause_secs.store(std::min(2 * w, STORAGE_PAUSE_MAX_SECS));
            const auto wait = c.timings.pause_second * static_cast<long long>(w);
            s.pause_until.store(monotonic_ms() + wait.count());
            c.sender.log(
                fmt::format("Хранилище заполнено. Пауза: ждём место, продолжаем через {} с…{}", w,
                            c.service.free_space_note()));
        } else if (!accepted.empty()) {
            s.pause_secs.store(STORAGE_PAUSE_SECS);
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

std::string status_line(const RunContext& c, std::uint64_t ready) {
    const auto packets = static_cast<std::uint64_t>(c.packets.size());
    return status_text(std::min(packets, c.state.packets_sent.load()), packets,
                       c.state.accepted_total.load(), ready);
}

}  // namespace kev::ops::retouch::detail
