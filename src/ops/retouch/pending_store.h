// The pending stores: each order's own retouch_pending.json (every accepted frame of that order
// whose result is not back yet) in its folder "retouch_pending.d/{album id}" of the base folder,
// with its log and lock, and the single store of earlier versions in the base folder, split into
// them on first use. The put-back of a reserve copy and the diagnostic log, which the store's
// callers use with it, come along (original_back.h, debug_log.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "ops/engine/active_order.h"
#include "ops/engine/op_message.h"
#include "ops/retouch/debug_log.h"
#include "ops/retouch/frames.h"
#include "ops/retouch/original_back.h"
#include "platform/file_lock.h"

namespace kev::ops::retouch {

inline constexpr const char* PENDING_STORE_NAME = "retouch_pending.json";

// Each order's jobs are kept in a store of their own, "retouch_pending.d/{album id}" in the base
// folder (a retouch_pending.json of the same form, with its log, lock and notes), so that a run
// reads and rewrites only what concerns its order, whatever the other orders hold. The single
// store of earlier versions (retouch_pending.json in the base folder) is split into them on
// first use.
inline constexpr const char* ORDER_STORES_NAME = "retouch_pending.d";
// The folder of the order's store (made when missing), once the base folder's single store, if
// any, has been split. A single store that does not read is left for set_aside_unreadable_store.
std::filesystem::path order_store_dir(const std::filesystem::path& base_dir,
                                      std::uint64_t album_id);

// The "items" object; nothing when the file is missing, unreadable, not JSON, not an object
// or without an "items" object. The items of the order stores inside the folder, if any, are
// merged in.
std::optional<nlohmann::json> load_pending_retouch(const std::filesystem::path& base_dir);
// Writes the items as the folder's whole store (an empty object deletes the file), in place of
// any order stores inside it; failures are ignored.
void save_pending_retouch(const std::filesystem::path& base_dir, const nlohmann::json& items);
// Removes one entry; a store without it is not rewritten.
void remove_pending_retouch_item(const std::filesystem::path& base_dir, const std::string& id);

// Load, change and save in one step under the store's lock file, so that writers of other
// processes sharing the base folder never lose each other's entries. change gets the items
// (nothing when there is no usable store) and gives the items to save, or nothing to leave
// the file as it is. False when the items to save could not be written.
bool update_pending_retouch(
    const std::filesystem::path& base_dir,
    const std::function<std::optional<nlohmann::json>(std::optional<nlohmann::json>)>& change);

// A store file that is there but does not read as a store (cut short, not JSON, another
// shape) is never taken for an empty one and overwritten: it is renamed to
// "retouch_pending.json.bad" (".bad.2" and so on when taken) and kept for the studio. Gives
// the name it now has; nothing when the store reads, is missing, or stays where it is. Every
// writer does this before it writes; the run and the resume name it in their log.
std::optional<std::string> set_aside_unreadable_store(const std::filesystem::path& base_dir);
// "Файл незавершённой ретуши retouch_pending.json не читается — …"
std::string store_set_aside_line(const std::filesystem::path& base_dir, const std::string& name);

// What a run or a resume does first once it holds the order: the frame folder's stray
// temporaries removed, the single store of earlier versions split (read once in pieces), and
// whatever of it or of the order's own store does not read set aside and named in the log.
// Gives the order's store folder.
std::filesystem::path prepared_order_store(const ActiveOrder& order,
                                           const std::filesystem::path& base_dir,
                                           const OpSender& sender);

// A run's changes of the store go as lines into "retouch_pending.json.log" beside it, so that
// one packet's bookkeeping costs what changed rather than the whole store (PendingBook). The
// log holds the changes of the store file whose "journal" token its first line names; any
// other log is stale and ignored. load_pending_retouch gives the store with its log applied;
// a whole save writes the store without a token and drops the log.
inline constexpr const char* PENDING_LOG_NAME = "retouch_pending.json.log";
inline constexpr const char* JOURNAL_TOKEN_KEY = "journal";

namespace store_detail {
// The caller holds the store's lock.
std::optional<std::string> set_aside_unlocked(const std::filesystem::path& base_dir);
// The store file's items (the log not applied) and its token; nothing when it does not read.
std::optional<std::pair<nlohmann::json, std::string>> load_store_file(
    const std::filesystem::path& base_dir);
// Writes the whole store under the token (none: the plain form) and drops the log; an empty
// store deletes both. Whether the store now holds the items.
bool save_unlocked(const std::filesystem::path& base_dir, const nlohmann::json& items,
                   const std::string& token = {});
}  // namespace store_detail

// The store's lock between processes sharing the base folder, held while the guard lives.
platform::FileLock lock_pending_store(const std::filesystem::path& base_dir);

// The entries of one order (an "album_id" that is a non-negative integer equal to it), in
// key order.
std::vector<std::pair<std::string, nlohmann::json>> album_pending_items(const nlohmann::json& items,
                                                                        std::uint64_t album_id);

// An item's keys beside "album_id", "name", "bak", "dst" and "out". The frame's folder inside
// the order folder ("album/jpg"): the job follows its order when the order folder moves.
inline constexpr const char* FOLDER_IN_ORDER_KEY = "folder_in_order";
// Set while the frame's packet is on its way to the service: whether the service took it is
// not known yet.
inline constexpr const char* SUBMITTING_KEY = "submitting";
// When the frame's packet set out (UNIX seconds): a service stores a packet a little after it
// received it, so for a while "unknown" does not yet mean "never arrived".
inline constexpr const char* SUBMITTED_AT_KEY = "submitted_at";

// The store's item of a frame of the order.
// submitted_at: when the packet sets out (UNIX seconds); none: now by the system's clock.
nlohmann::json pending_item(const ActiveOrder& order, const RetouchFrame& frame, bool submitting,
                            std::optional<std::uint64_t> submitted_at = std::nullopt);
// Whether the item's frame belongs in the order's album/jpg: by its folder inside the order,
// or, for items written before that was kept, by its full path — also when the order folder
// has moved since, the folder then being an "album/jpg" elsewhere.
bool item_in_frame_folder(const nlohmann::json& item, const ActiveOrder& order);
// Whether the item's packet may not have reached the service.
bool item_submitting(const nlohmann::json& item);

}  // namespace kev::ops::retouch
