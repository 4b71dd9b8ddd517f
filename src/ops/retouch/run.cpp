#include "ops/retouch/run.h"

#include <algorithm>

#include <fmt/format.h>

#include "ops/engine/file_safety.h"
#include "ops/engine/order_folder.h"
#include "ops/engine/order_lock.h"
#include "ops/engine/path_text.h"
#include "ops/retouch/counted_texts.h"
#include "ops/retouch/expiry_counts.h"
#include "ops/retouch/frames.h"
#include "ops/retouch/job_id.h"
#include "ops/retouch/kept_texts.h"
#include "ops/retouch/known_jobs.h"
#include "ops/retouch/lost_frames.h"
#include "ops/retouch/pending_store.h"
#include "ops/retouch/protocol.h"
#include "ops/retouch/run_state.h"
#include "ops/retouch/send_check.h"
#include "util/file_io.h"
#include "util/real_folder.h"

namespace kev::ops::retouch {

namespace {

// A packet whose answer was lost is no refusal: its frames wait on the service to be asked
// about.
std::string nothing_accepted_text(std::uint64_t waiting) {
    if (waiting == 0) {
        return "Сервер не принял ни одного кадра — смотрите журнал (все пакеты отбиты).";
    }
    return "Сервер не подтвердил ни одного кадра — смотрите журнал. " +
           still_waiting_sentence(waiting);
}

// No packet left: the frames' files could not be read where they had been put, most often
// because the order folder was renamed or moved meanwhile.
std::string nothing_sent_text(const std::filesystem::path& order_folder, std::uint64_t frames) {
    std::error_code ec;
    if (!std::filesystem::is_directory(order_folder / "album" / "jpg", ec)) {
        return fmt::format(
            "Ничего не отправлено: папка кадров {} больше не на месте — заказ переименован или "
            "перемещён, пока готовились пакеты. Оригиналы {} {} — в album\\jpg.bak заказа на его "
            "новом месте; откройте заказ там и запустите ретушь снова.",
            path_text(order_folder / "album" / "jpg"), frames, frames_word_genitive(frames));
    }
    return fmt::format("Ничего не отправлено: файлы {} {} не читаются — смотрите журнал.", frames,
                       frames_word_genitive(frames));
}

// The frames the run would send, or why none, each one held back named in the log.
RetouchSendCheck choose_frames(const ActiveOrder& order, const std::filesystem::path& base_dir,
                               const OpSender& sender, const ResumeCounts& earlier) {
    auto check = check_listed_frames(order, base_dir,
                                     jobs_waiting_on_service(base_dir, order.album_id), earlier);
    for (const auto& name : check.waiting_on_service) {
        sender.log(fmt::format(
            "Кадр {} пока не отправляется: по нему ещё не вернулся результат прошлой ретуши.",
            name));
    }
    for (const auto& name : check.left_to_studio) {
        sender.log(frame_left_to_studio_line(name));
    }
    const auto& frames = check.frames;
    for (const auto& line : frames.left_out_lines) {
        sender.log(line);
    }
    for (const auto& name : frames.unsure_names) {
        sender.log(unsure_frame_line(name));
    }
    if (!frames.processed_names.empty()) {
        sender.log(already_processed_line(frames.processed_names));
    }
    return check;
}

// Ends the run when it would send nothing, with the text that says why; false when frames go.
// An order folder gone since the run began is why, whatever the listing found.
bool ended_with_nothing_to_send(const RetouchSendCheck& check, std::uint64_t album_id,
                                const OrderPlace& place, const OpSender& sender) {
    if (!check.nothing) {
        return false;
    }
    running_jobs_remove(album_id);
    if (auto moved = place.moved(false)) {
        sender.done_err(std::move(*moved));
        return true;
    }
    if (check.nothing_is_success) {
        sender.done_ok(*check.nothing);
    } else {
        sender.done_err(*check.nothing);
    }
    return true;
}

// Moves each new frame into the reserve and gives it its job id; a frame that cannot go there
// is skipped with its line. The reserve is made below the order folder only; once the order
// folder is gone no frame moves any more.
std::vector<RetouchFrame> move_into_reserve_folder(const std::vector<NewFrame>& new_frames,
                                                   const ActiveOrder& order,
                                                   const OrderPlace& place,
                                                   const std::filesystem::path& base_dir,
                                                   const OpSender& sender) {
    const std::uint64_t album_id = order.album_id;
    const auto resends = frame_resends(order_store_dir(base_dir, album_id), base_dir);
    std::vector<RetouchFrame> moved;
    for (const auto& f : new_frames) {
        const auto folder =
            f.path.has_parent_path() ? f.path.parent_path() : std::filesystem::path(".");
        const auto reserve = reserve_folder_of(folder);
        if (const std::error_code ec = fileio::make_dirs_below(order.folder, reserve)) {
            if (place.moved(true)) {
                break;
            }
            sender.log(fmt::format("Пропуск {}: не создать {}: {}", f.name, path_text(reserve),
                                   fileio::os_error_text(ec)));
            continue;
        }
        const auto bak = reserve / f.name;
        auto m = move_new_frame_into_reserve(f, bak);
        if (!m) {
            sender.log(
                fmt::format("Пропуск {}: не переместить в резерв: {}", f.name, m.error().top()));
            continue;
        }
        if (*m) {
            sender.log(**m);
        }
        const auto resent = resends.find(f.name);
        moved.push_back({f.name,
                         imagehash(album_id, bak, resent == resends.end() ? 0 : resent->second),
                         bak, folder, bak});
    }
    return moved;
}

// The run's one Done, from what the stage left; left_to_studio: the frames the run did not
// send because their results were lost more than once; unsure: those it did not send because
// nothing tells them from the studio's work.
void send_final_done(const detail::RunContext& c, std::chrono::steady_clock::time_point started,
                     std::vector<std::string> left_to_studio,
                     const std::vector<std::string>& unsure) {
    const auto& s = c.state;
    const auto& sender = c.sender;
    const std::uint64_t album_id = c.order.album_id;
    left_to_studio.insert(left_to_studio.end(), s.left_to_studio.begin(), s.left_to_studio.end());
    const std::string left = frames_staying_sentence(left_to_studio, unsure);
    if (s.outcome) {
        sender.done_err(*s.outcome + left);
        return;
    }
    const std::uint64_t failed = s.errors + s.unanswered.load();
    if (s.accepted_total.load() == 0 && s.submissions.load() == 0 && s.unreadable.load() > 0) {
        sender.done_err(nothing_sent_text(c.order.folder, s.unreadable.load()));
        return;
    }
    if (s.accepted_total.load() == 0) {
        sender.done_err(nothing_accepted_text(jobs_waiting_on_service(c.base_dir, album_id)) +
                        left);
        return;
    }
    // Jobs whose results did not come (of this run or an earlier one) leave the order
    // unfinished: they are fetched next time, never sent again.
    const auto waiting_jobs = jobs_waiting_on_service(c.base_dir, album_id);
    const std::string waiting =
        waiting_jobs > 0 ? " " + still_waiting_sentence(waiting_jobs) : std::string();
    if (s.written == 0) {
        sender.done_err(nothing_came_back_text(failed, s.not_returned) + waiting + left);
        return;
    }
    const auto secs = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started)
            .count());
    std::string finished = finished_text(s.written, s.written_beside, failed, secs);
    finished += originals_not_back_sentence(s.not_returned);
    if (waiting_jobs > 0 || s.not_returned > 0 || !left.empty()) {
        sender.done_err(finished + waiting + left);
        return;
    }
    sender.done_ok(finished);
}

}  // namespace

using nlohmann::json;

void run_retouch_op(const api::ApiClient& client, const ActiveOrder& order, const json& chain,
                    const std::filesystem::path& base_dir, const OpSender& sender,
                    const RetouchTimings& timings, const ResumeCounts& earlier) {
    const auto started = std::chrono::steady_clock::now();
    const std::uint64_t album_id = order.album_id;
    // The order folder may have gone since the run was asked for: it would list no frame, and
    // the lock below would go nowhere. (The fronts refuse an order without album.info first.)
    const OrderPlace place(order.folder);
    if (auto moved = place.moved(false)) {
        running_jobs_remove(album_id);
        sender.done_err(std::move(*moved));
        return;
    }
    // One run per order, whatever program and base folder it comes from; taken before the
    // frames are listed, since a run in flight has moved them into the reserve.
    const auto run_lock = take_order_lock(order.folder, LOCK_RETOUCH);
    if (run_lock.busy()) {
        sender.done_err(order_busy_text(run_lock));
        return;
    }
    if (run_lock.held()) {
        prepared_order_store(order, base_dir, sender);
    }
    const RetouchSendCheck check = choose_frames(order, base_dir, sender, earlier);
    if (ended_with_nothing_to_send(check, album_id, place, sender)) {
        return;
    }
    if (!run_lock.held()) {
        running_jobs_remove(album_id);
        sender.done_err(lock_not_made_text(order.folder));
        return;
    }
    const RetouchService service(client, retouch_base_of(client));
    if (auto address = service.check_address(); !address) {
        running_jobs_remove(album_id);
        sender.done_err("Ретушь не начата: " + address.error().top() + ".");
        return;
    }
    // The order is listed as running before its first frame leaves album/jpg.
    const auto& new_frames = check.frames.new_frames;
    RUNNING_JOBS.insert_if_absent(
        {std::nullopt, "upload", album_id, 0, static_cast<std::uint64_t>(new_frames.size())});
    auto moved = move_into_reserve_folder(new_frames, order, place, base_dir, sender);
    // The frames moved before the order went wait in its reserve; the next activation of the
    // order where it now lies puts them back.
    if (auto gone = place.moved(!moved.empty())) {
        running_jobs_remove(album_id);
        sender.done_err(std::move(*gone));
        return;
    }
    if (moved.empty()) {
        running_jobs_remove(album_id);
        sender.done_err("Не удалось подготовить резерв кадров — ничего не отправлено.");
        return;
    }
    if (!(chain.is_array() && !chain.empty())) {
        sender.log("Цепочка не выбрана — сервер применит контрактную цепочки по умолчанию.");
    }
    detail::RunContext c{client,
                         service,
                         order,
                         place,
                         base_dir,
                         order_store_dir(base_dir, album_id),
                         sender,
                         timings,
                         {},
                         moved.size(),
                         retouch_params(chain),
                         {}};
    detail::take_known_frames(c, moved);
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
    detail::retouch_pipeline(c, sender_count);

    running_jobs_remove(album_id);
    send_final_done(c, started, check.left_to_studio, check.frames.unsure_names);
}

}  // namespace kev::ops::retouch
