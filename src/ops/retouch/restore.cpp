// The restore of unsent originals: reserve copies that never became a job go back into
// album/jpg.
#include <sys/stat.h>

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "ops/engine/file_safety.h"
#include "ops/engine/order_lock.h"
#include "ops/files/placement_record.h"
#include "ops/retouch/frames.h"
#include "ops/retouch/pending_store.h"
#include "ops/retouch/resume.h"
#include "util/json.h"
#include "util/text.h"

namespace kev::ops::retouch {

std::string restored_original_line(const std::string& name) {
    return fmt::format("Оригинал {} возвращён из album\\jpg.bak — кадр не был отправлен на ретушь.",
                       name);
}

std::vector<std::string> restore_unsent_originals(const ActiveOrder& order,
                                                  const std::filesystem::path& base_dir) {
    std::vector<std::string> moved;
    const auto frame_folder = order.folder / "album" / "jpg";
    std::error_code ec;
    if (!std::filesystem::is_directory(frame_folder, ec)) {
        return moved;
    }
    if (running_jobs_contains(order.album_id)) {
        return moved;
    }
    // A run of the order, from whatever base folder, holds its originals in the reserve.
    const auto lock = take_order_lock(order.folder, LOCK_RESTORE);
    if (!lock.held()) {
        return moved;
    }
    std::set<std::string> pending_names;
    if (auto store = load_pending_retouch(order_store_dir(base_dir, order.album_id))) {
        for (const auto& [id, item] : album_pending_items(*store, order.album_id)) {
            if (auto n = item.find("name"); n != item.end() && n->is_string()) {
                pending_names.insert(n->get<std::string>());
            }
        }
    }
    const auto reserve = reserve_folder_of(frame_folder);
    const files::PlacedFiles placed(frame_folder);
    std::vector<std::string> names;
    std::filesystem::directory_iterator it(reserve, ec);
    if (ec) {
        return moved;
    }
    for (const auto end = std::filesystem::directory_iterator(); it != end; it.increment(ec)) {
        if (ec) {
            break;
        }
        names.push_back(it->path().filename().native());
    }
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
        struct stat st {};
        if (::lstat((reserve / name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            continue;
        }
        if (!kev::json::is_valid_utf8(name)) {
            continue;
        }
        const std::string lower = text::ascii_lower(name);
        const bool jpeg =
            (lower.size() >= 4 && lower.ends_with(".jpg")) || lower.ends_with(".jpeg");
        if (!jpeg) {
            continue;
        }
        if (exists_any(frame_folder / name)) {
            continue;
        }
        if (pending_names.count(name) > 0) {
            continue;
        }
        // Its result stands in album/jpg under another name (the studio renamed it): the
        // frame was retouched, not left unsent.
        if (placed.result_stands(name)) {
            continue;
        }
        // Never over a frame that appeared since the check.
        if (move_no_replace(reserve / name, frame_folder / name)) {
            moved.push_back(name);
        }
    }
    return moved;
}

}  // namespace kev::ops::retouch
