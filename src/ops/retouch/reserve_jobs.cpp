/*
 * Rebuilds lost pending entries from what is on disk and what the service answers.
 * adopt_reserve_jobs takes the order's lock, reads the pending store, gathers the reserve copies
 * nothing accounts for, asks about all their ids in one statuses call and merges the held ones
 * into the store. Each stage returns 0 when it leaves nothing to do, so the service is contacted
 * only once there are candidates. service_holds_job decides which answers count.
 */
#include "ops/retouch/reserve_jobs.h"

#include <sys/stat.h>

#include <set>
#include <string>
#include <vector>

#include "ops/engine/file_safety.h"
#include "ops/engine/order_lock.h"
#include "ops/files/placement_record.h"
#include "ops/retouch/expiry_counts.h"
#include "ops/retouch/frames.h"
#include "ops/retouch/job_id.h"
#include "ops/retouch/pending_store.h"
#include "ops/retouch/service_client.h"
#include "util/json.h"
#include "util/text.h"

namespace kev::ops::retouch {

using nlohmann::json;

namespace {

bool jpeg_name(const std::string& name) {
    const std::string lower = text::ascii_lower(name);
    return (lower.size() > 4 && lower.ends_with(".jpg")) || lower.ends_with(".jpeg");
}

}  // namespace

// An answer that is not an object, or has no text "state", counts as not held. The is_string test
// also guards get_ref, which throws on another type.
bool service_holds_job(const json& status) {
    if (!status.is_object()) {
        return false;
    }
    const auto state = status.find("state");
    if (state == status.end() || !state->is_string()) {
        return false;
    }
    const auto& s = state->get_ref<const std::string&>();
    return s == "queued" || s == "processing" || s == "done";
}

std::uint64_t adopt_reserve_jobs(const api::ApiClient& client,
                                 const std::filesystem::path& base_dir, const ActiveOrder& order,
                                 const OpSender& sender) {
    if (running_jobs_contains(order.album_id)) {
        return 0;
    }
    // Held until the function returns, so the folder scan, the query and the store update all
    // happen under one lock.
    const auto lock = take_order_lock(order.folder, LOCK_RESUME);
    if (!lock.held()) {
        return 0;
    }
    // The single store of earlier versions is split first, read once in pieces; what
    // stays of it does not read and is set aside.
    const auto store_dir = order_store_dir(base_dir, order.album_id);
    if (const auto aside = set_aside_unreadable_store(base_dir)) {
        sender.log(store_set_aside_line(base_dir, *aside));
    }
    if (const auto aside = set_aside_unreadable_store(store_dir)) {
        sender.log(store_set_aside_line(store_dir, *aside));
    }
    const auto store = load_pending_retouch(store_dir);
    // No store and no file means nothing is pending, and the scan goes on with an empty name set.
    // A file that did not load stops here, since the names it holds are unknown.
    if (!store && exists_any(store_dir / PENDING_STORE_NAME)) {
        return 0;
    }
    std::set<std::string> pending_names;
    if (store) {
        for (const auto& [id, item] : album_pending_items(*store, order.album_id)) {
            if (auto n = item.find("name"); n != item.end() && n->is_string()) {
                pending_names.insert(n->get<std::string>());
            }
        }
    }
    const auto frame_folder = order.folder / "album" / "jpg";
    const auto reserve = reserve_folder_of(frame_folder);
    const files::PlacedFiles placed(frame_folder);
    const auto resends = frame_resends(store_dir, base_dir);
    std::vector<RetouchFrame> candidates;
    std::vector<std::string> legacy_ids;  // the ids earlier versions gave the same copies
    std::error_code ec;
    std::filesystem::directory_iterator it(reserve, ec);
    // A reserve folder that is missing or cannot be opened sets ec, so the loop never runs and the
    // empty candidate list ends the call.
    for (const auto end = std::filesystem::directory_iterator(); !ec && it != end;
         it.increment(ec)) {
        const std::string name = it->path().filename().native();
        if (!is_regular(it->path()) || !kev::json::is_valid_utf8(name) || !jpeg_name(name) ||
            exists_any(frame_folder / name) || pending_names.count(name) > 0 ||
            placed.result_stands(name)) {
            continue;
        }
        const auto bak = reserve / name;
        const auto resent = resends.find(name);
        candidates.push_back(
            {name, imagehash(order.album_id, bak, resent == resends.end() ? 0 : resent->second),
             bak, frame_folder, bak});
        // Kept in step with candidates: index i in both lists means the same reserve copy.
        legacy_ids.push_back(legacy_imagehash(order.album_id, bak));
    }
    if (candidates.empty()) {
        return 0;
    }
    const RetouchService service(client, retouch_base_of(client));
    if (!service.check_address()) {
        return 0;
    }
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        ids.push_back(candidates[i].imagehash);
        // Equal ids are asked about once. Two copies, one with a differing legacy id, give three
        // ids, so answers are looked up by id and not by position.
        if (legacy_ids[i] != candidates[i].imagehash) {
            ids.push_back(legacy_ids[i]);
        }
    }
    const auto answers = service.statuses(ids);
    auto held_by = [&](const std::string& id) {
        auto st = answers.items.find(id);
        return st != answers.items.end() && service_holds_job(*st);
    };
    // These point into candidates, which must not grow or be reordered from here on.
    std::vector<const RetouchFrame*> held;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        auto& f = candidates[i];
        // The current id wins when the service holds both.
        if (held_by(f.imagehash)) {
            held.push_back(&f);
        } else if (held_by(legacy_ids[i])) {
            f.imagehash = legacy_ids[i];  // a job an earlier version sent
            held.push_back(&f);
        }
    }
    if (held.empty()) {
        return 0;
    }
    const bool saved =
        update_pending_retouch(store_dir, [&](std::optional<json> items) -> std::optional<json> {
            // Checked again because the store is read anew for the update and may have stopped
            // loading since the first read.
            if (!items && exists_any(store_dir / PENDING_STORE_NAME)) {
                return std::nullopt;
            }
            json next = items.value_or(json::object());
            for (const auto* f : held) {
                // An entry already under this id stays as it is.
                if (!next.contains(f->imagehash)) {
                    next[f->imagehash] = pending_item(order, *f, false);
                }
            }
            return next;
        });
    return saved ? held.size() : 0;
}

}  // namespace kev::ops::retouch
