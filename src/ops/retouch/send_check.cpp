/*
 * Decides which frames of an order may go to retouching and, when none may, which text says why.
 * The listing is narrowed first by the pending store and then by results lost earlier; the reason
 * is chosen last, from what remains. The same steps serve a check that takes the order's retouch
 * lock itself and a caller that deals with the lock on its own. A set "nothing" means no send, and
 * only one of its reasons counts as success.
 */
#include "ops/retouch/send_check.h"

#include <set>

#include <fmt/format.h>

#include "ops/engine/order_lock.h"
#include "ops/engine/path_text.h"
#include "ops/retouch/counted_texts.h"
#include "ops/retouch/lost_frames.h"
#include "ops/retouch/pending_store.h"

namespace kev::ops::retouch {

namespace {

// Why nothing would go, every frame that stays behind named with what the studio can do.
void decide_retouch_send(RetouchSendCheck& check, std::uint64_t waiting,
                         const ResumeCounts& earlier) {
    const auto& unsure = check.frames.unsure_names;
    const auto& left = check.left_to_studio;
    if (!check.frames.new_frames.empty()) {
        // Some frames go, so "nothing" stays unset. The sentence is built to follow another text;
        // standing alone here, it loses its first character, the separator. The empty case is
        // tested first because substr(1) throws on an empty string.
        const std::string staying = frames_staying_sentence(left, unsure);
        check.staying = staying.empty() ? staying : staying.substr(1);
        return;
    }
    // Frames whose results have not come back are not in album/jpg: the order is not done,
    // whatever the frames that are there say.
    if (waiting > 0) {
        // The earlier failure is passed on only when the resume could not reach the service;
        // otherwise the text gets a null pointer.
        check.nothing =
            waiting_for_results_text(waiting, earlier.unreachable ? &earlier.failure : nullptr,
                                     earlier.not_fetched) +
            frames_staying_sentence(left, unsure);
    } else if (!left.empty()) {
        check.nothing = only_left_to_studio_text(left) + unsure_frames_sentence(unsure);
    } else if (!unsure.empty()) {
        // A frame nothing tells from the studio's work is not called processed.
        check.nothing = unsure_frames_text(unsure);
    } else if (!check.frames.processed_names.empty()) {
        // Reached only when no job waits and no frame is left to the studio or unsure. This is the
        // one reason that ends as a success; each other branch leaves the flag as it was.
        check.nothing = "Все кадры уже обработаны — повторная отправка не нужна.";
        check.nothing_is_success = true;
    } else {
        check.nothing = nothing_to_send_text(0);
    }
}

}  // namespace

std::string frames_staying_sentence(const std::vector<std::string>& left_to_studio,
                                    const std::vector<std::string>& unsure) {
    return left_to_studio_sentence(left_to_studio) + unsure_frames_sentence(unsure);
}

// Takes out of new_frames those whose names have a job in the pending store, and returns their
// names. When the store cannot be loaded, nothing is held back.
std::vector<std::string> hold_back_waiting_frames(RetouchFrameList& frames,
                                                  const ActiveOrder& order,
                                                  const std::filesystem::path& base_dir) {
    std::vector<std::string> held;
    if (frames.new_frames.empty()) {
        return held;
    }
    const auto store = load_pending_retouch(order_store_dir(base_dir, order.album_id));
    if (!store) {
        return held;
    }
    std::set<std::string> waiting;
    for (const auto& [id, item] : album_pending_items(*store, order.album_id)) {
        const auto name = item.find("name");
        // get_ptr gives null for a name that is not a string, so such an item is passed over
        // instead of throwing.
        const std::string* text =
            name == item.end() ? nullptr : name->get_ptr<const std::string*>();
        // Frames are matched below by bare name, so an item that fails the folder test must not
        // hold back a frame of the same name.
        if (text != nullptr && item_in_frame_folder(item, order)) {
            waiting.insert(*text);
        }
    }
    // The predicate also records what it removes, so a frame leaves the list and enters the held
    // names in one step.
    std::erase_if(frames.new_frames, [&](const NewFrame& f) {
        if (waiting.count(f.name) == 0) {
            return false;
        }
        held.push_back(f.name);
        return true;
    });
    return held;
}

// Counts all the album's items in the store, including those hold_back_waiting_frames passes over
// for their folder or name. The result is therefore not the number of frames held back. A store
// that cannot be loaded counts as 0.
std::uint64_t jobs_waiting_on_service(const std::filesystem::path& base_dir,
                                      std::uint64_t album_id) {
    const auto store = load_pending_retouch(order_store_dir(base_dir, album_id));
    return store ? album_pending_items(*store, album_id).size() : 0;
}

RetouchSendCheck check_listed_frames(const ActiveOrder& order,
                                     const std::filesystem::path& base_dir, std::uint64_t waiting,
                                     const ResumeCounts& earlier) {
    RetouchSendCheck check;
    check.frames = list_retouch_frames(order.folder);
    check.waiting_on_service = hold_back_waiting_frames(check.frames, order, base_dir);
    check.left_to_studio =
        hold_back_frames_left_to_studio(check.frames, order.folder / "album" / "jpg");
    decide_retouch_send(check, waiting, earlier);
    return check;
}

RetouchSendCheck check_retouch_send(const ActiveOrder& order, const std::filesystem::path& base_dir,
                                    const ResumeCounts& earlier) {
    const auto lock = take_order_lock(order.folder, LOCK_RETOUCH);
    // Another holder of the lock may have frames out of album/jpg, so the order is not listed at
    // all; the result carries only the busy text.
    if (lock.busy()) {
        RetouchSendCheck busy;
        busy.nothing = order_busy_text(lock);
        return busy;
    }
    auto check = check_listed_frames(order, base_dir,
                                     jobs_waiting_on_service(base_dir, order.album_id), earlier);
    // A lock that could not be made matters only when frames would go. A reason already found is
    // kept, so an order with all frames processed still reports success.
    if (!check.nothing && !lock.held()) {
        check.nothing = lock_not_made_text(order.folder);
    }
    return check;
}

std::string lock_not_made_text(const std::filesystem::path& order_folder) {
    return fmt::format(
        "Ретушь не начата: в папке заказа {} не создаётся файл блокировки — проверьте права на "
        "папку.",
        path_text(order_folder));
}

}  // namespace kev::ops::retouch
