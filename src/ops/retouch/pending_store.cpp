/*
 * Keeps unfinished retouch jobs on disk as JSON items keyed by id, in one store file plus an
 * append log that counts only while its first line repeats the store's token. Loading reads the
 * file, replays the log and adds the items of any order stores found below the folder. A change
 * runs under the folder's lock: a damaged file is set aside, the items are loaded and changed, and
 * the result replaces the file and drops the log. Asking for an order's folder first splits the
 * base folder's single store. Functions ending in _unlocked take no lock, so their caller must
 * already hold it.
 */
#include "ops/retouch/pending_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <system_error>

#include <fmt/format.h>

#include "ops/engine/file_safety.h"
#include "ops/engine/journal_file.h"
#include "ops/engine/order_lock.h"
#include "ops/engine/path_text.h"
#include "ops/retouch/original_back.h"
#include "ops/retouch/result_journal.h"
#include "ops/retouch/store_split.h"
#include "platform/file_lock.h"
#include "util/file_io.h"
#include "util/json.h"

namespace kev::ops::retouch {

using nlohmann::json;

namespace {

std::filesystem::path store_path(const std::filesystem::path& base_dir) {
    return base_dir / PENDING_STORE_NAME;
}

std::filesystem::path log_path(const std::filesystem::path& base_dir) {
    return base_dir / PENDING_LOG_NAME;
}

// Applies the log's lines to the items when its first line names the token.
void apply_log(const std::filesystem::path& base_dir, const std::string& token, json& items) {
    // A store saved in the plain form has no token, so a log left beside it is not replayed.
    if (token.empty()) {
        return;
    }
    const auto text = read_journal(log_path(base_dir));
    if (!text) {
        return;
    }
    std::size_t start = 0;
    bool header = true;
    while (start < text->size()) {
        std::size_t end = text->find('\n', start);
        if (end == std::string::npos) {
            break;  // a line cut by a kill was never complete: it is not applied
        }
        auto line = kev::json::parse(std::string_view(*text).substr(start, end - start));
        start = end + 1;
        // A complete line that is not a JSON object is skipped rather than ending the replay, so
        // the changes after it still count.
        if (!line || !line->is_object()) {
            continue;
        }
        if (header) {
            auto t = line->find(JOURNAL_TOKEN_KEY);
            if (t == line->end() || !t->is_string() || t->get<std::string>() != token) {
                return;  // the log of an earlier store file
            }
            header = false;
            continue;
        }
        auto id = line->find("id");
        if (id == line->end() || !id->is_string()) {
            continue;
        }
        // Lines apply in file order, so the last one for an id wins: an "item" line for "a"
        // followed by an "erase" line for "a" leaves no "a".
        if (auto item = line->find("item"); item != line->end() && item->is_object()) {
            items[id->get<std::string>()] = *item;
        } else if (line->contains("erase")) {
            items.erase(id->get<std::string>());
        }
    }
}

}  // namespace

namespace store_detail {

// Every save also drops the notes of placed results whose jobs the store no longer lists.
bool save_unlocked(const std::filesystem::path& base_dir, const json& items,
                   const std::string& token) {
    const auto target = store_path(base_dir);
    // No items means no files. The store goes before its log, so a stop between the two leaves a
    // log with no store to match it. A store that was already missing is not an error here.
    if (!items.is_object() || items.empty()) {
        std::error_code ec;
        std::filesystem::remove(target, ec);
        ::unlink(log_path(base_dir).c_str());
        prune_placed_results(base_dir, json::object());
        return !ec;
    }
    json whole = json::object({{"items", items}});
    if (!token.empty()) {
        whole[JOURNAL_TOKEN_KEY] = token;
    }
    const std::string text = kev::json::dump_pretty(whole, 2);
    // The temporary sits in the store's own folder so that the rename stays on one file system and
    // swaps the file in one step. Its name is fixed, so two savers without the lock would write
    // into the same file.
    const auto temp = base_dir / "retouch_pending.json.tmp";
    const int fd = create_journal_file(temp);
    if (fd < 0) {
        return false;
    }
    // The data is synced before the rename, so the store's name does not come to point at text
    // that has not reached the disk.
    const bool written = fileio::write_all(fd, text) && ::fsync(fd) == 0;
    ::close(fd);
    // On failure the old store and its log both stay in force. A stop after the rename but before
    // the log is removed does no harm either: the new store carries a different token or none, so
    // the old log is ignored.
    if (!written || ::rename(temp.c_str(), target.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    ::unlink(log_path(base_dir).c_str());  // its token is gone: it no longer applies
    prune_placed_results(base_dir, items);
    return true;
}

std::optional<std::pair<json, std::string>> load_store_file(const std::filesystem::path& base_dir) {
    auto text = read_journal(store_path(base_dir));
    if (!text) {
        return std::nullopt;
    }
    auto value = kev::json::parse(*text);
    if (!value || !value->is_object()) {
        return std::nullopt;
    }
    json& whole = *value;
    if (!whole.contains("items") || !whole["items"].is_object()) {
        return std::nullopt;
    }
    // A missing or non-string token becomes an empty one, which still loads the items but keeps
    // apply_log from using a log.
    std::string token;
    if (whole.contains(JOURNAL_TOKEN_KEY) && whole[JOURNAL_TOKEN_KEY].is_string()) {
        token = whole[JOURNAL_TOKEN_KEY].get<std::string>();
    }
    return std::pair<json, std::string>(std::move(whole["items"]), std::move(token));
}

}  // namespace store_detail

namespace {

// What is at the store's place.
enum class StoreFile { Missing, Store, Damaged, Unreadable };

StoreFile store_file(const std::filesystem::path& base_dir) {
    struct stat st {};
    if (::lstat(store_path(base_dir).c_str(), &st) != 0) {
        // Only ENOENT proves there is no store. After another error one may well be there, and
        // update_pending_retouch then refuses to write.
        return errno == ENOENT ? StoreFile::Missing : StoreFile::Unreadable;
    }
    if (S_ISLNK(st.st_mode)) {
        return StoreFile::Damaged;  // never read or written through: set aside like a cut file
    }
    if (!S_ISREG(st.st_mode)) {
        return StoreFile::Unreadable;
    }
    // A failed read says nothing about the content, so the file is not called damaged and keeps
    // its name. Damaged is for links and for text that was read but is no store.
    if (!read_journal(store_path(base_dir))) {
        return StoreFile::Unreadable;
    }
    return store_detail::load_store_file(base_dir) ? StoreFile::Store : StoreFile::Damaged;
}

}  // namespace

namespace store_detail {

std::optional<std::string> set_aside_unlocked(const std::filesystem::path& base_dir) {
    if (store_file(base_dir) != StoreFile::Damaged) {
        return std::nullopt;
    }
    // The first free name is taken: with ".bad" present and ".bad.2" free, n = 2 gives
    // "retouch_pending.json.bad.2". lstat makes a dangling link count as taken too. With all 999
    // names in use the file stays where it is.
    for (int n = 1; n < 1000; ++n) {
        const std::string name = n == 1 ? std::string(PENDING_STORE_NAME) + ".bad"
                                        : fmt::format("{}.bad.{}", PENDING_STORE_NAME, n);
        struct stat st {};
        if (::lstat((base_dir / name).c_str(), &st) == 0) {
            continue;
        }
        if (::rename(store_path(base_dir).c_str(), (base_dir / name).c_str()) != 0) {
            return std::nullopt;
        }
        append_debug_log(fmt::format("{} не читается — отложен как {}", PENDING_STORE_NAME, name));
        return name;
    }
    return std::nullopt;
}

}  // namespace store_detail

using store_detail::save_unlocked;
using store_detail::set_aside_unlocked;

// For callers without the lock; code that already holds it calls set_aside_unlocked.
std::optional<std::string> set_aside_unreadable_store(const std::filesystem::path& base_dir) {
    const auto lock = lock_pending_store(base_dir);
    return set_aside_unlocked(base_dir);
}

std::string store_set_aside_line(const std::filesystem::path& base_dir, const std::string& name) {
    return fmt::format(
        "Файл незавершённой ретуши {} в {} не читается (повреждён) — он отложен как {}, а не "
        "удалён.",
        PENDING_STORE_NAME, path_text(base_dir), name);
}

std::filesystem::path prepared_order_store(const ActiveOrder& order,
                                           const std::filesystem::path& base_dir,
                                           const OpSender& sender) {
    remove_stray_frame_temporaries(order.folder);
    // The split comes before both checks because it leaves a store it cannot read in place, and
    // the first check then finds and names it.
    const auto store_dir = order_store_dir(base_dir, order.album_id);
    if (const auto aside = set_aside_unreadable_store(base_dir)) {
        sender.log(store_set_aside_line(base_dir, *aside));
    }
    if (const auto aside = set_aside_unreadable_store(store_dir)) {
        sender.log(store_set_aside_line(store_dir, *aside));
    }
    return store_dir;
}

// The lock file's path derives from the store's path, so each folder has its own lock.
// split_single_store holds the base folder's lock while it takes an order's; code that needs both
// must keep that order, or two processes could wait for each other.
platform::FileLock lock_pending_store(const std::filesystem::path& base_dir) {
    return platform::FileLock(platform::lock_path_for(store_path(base_dir)));
}

namespace {

// The folder's own store file with its log applied.
std::optional<json> load_own_store(const std::filesystem::path& dir) {
    auto file = store_detail::load_store_file(dir);
    if (!file) {
        return std::nullopt;
    }
    // The log is applied before anyone sees the items, so a caller that saves them whole may drop
    // the log without losing its changes.
    apply_log(dir, file->second, file->first);
    return std::move(file->first);
}

// The group an item of the single store goes to: its order, or none.
std::string order_group_of(const json& item) {
    if (item.is_object()) {
        auto a = item.find("album_id");
        // The sign is checked before the conversion to unsigned. An album_id of 42 gives "42"; -1,
        // 4.5 or the text "42" give "none". Entries under "none" still show when the base folder
        // is loaded, since that visits every folder there.
        if (a != item.end() && a->is_number_integer() &&
            (a->is_number_unsigned() || a->get<std::int64_t>() >= 0)) {
            return std::to_string(a->get<std::uint64_t>());
        }
    }
    return "none";
}

// Each order's split file becomes its store, merged with the store it had (whose entries
// stay as they are there). False when any could not: the single store then stays.
bool take_split_files(const std::filesystem::path& base_dir,
                      const std::vector<std::string>& names) {
    bool all = true;
    // One order's failure does not stop the others. Orders already done keep their entries, and a
    // later split merges over them without harm.
    for (const auto& name : names) {
        const auto dir = base_dir / ORDER_STORES_NAME / name;
        const auto split = dir / (std::string(PENDING_STORE_NAME) + store_detail::SPLIT_SUFFIX);
        const auto lock = lock_pending_store(dir);
        struct stat st {};
        // With neither a store nor a log in the folder there is nothing to merge, so the split
        // file simply takes the store's name.
        if (::lstat(store_path(dir).c_str(), &st) != 0 &&
            ::lstat(log_path(dir).c_str(), &st) != 0) {
            if (::rename(split.c_str(), store_path(dir).c_str()) != 0) {
                all = false;
                ::unlink(split.c_str());
            }
            continue;
        }
        // The split file can go as soon as it is read: if a later step fails, the single store
        // still holds the entries, because the caller removes it only when this function returns
        // true.
        const auto text = read_journal(split);
        ::unlink(split.c_str());
        if (!text) {
            all = false;
            continue;
        }
        auto moved = kev::json::parse(*text);
        if (!moved || !moved->is_object() || !moved->contains("items") ||
            !(*moved)["items"].is_object()) {
            all = false;
            continue;
        }
        if (store_file(dir) != StoreFile::Store && store_file(dir) != StoreFile::Missing) {
            all = false;  // the order's own store is damaged: it is set aside before anything
            continue;
        }
        json next = std::move((*moved)["items"]);
        // The order's own entries are laid over the moved ones and win: moved {a: 1, b: 2} with
        // own {b: 3} gives {a: 1, b: 3}.
        if (auto now = load_own_store(dir)) {
            for (auto it = now->begin(); it != now->end(); ++it) {
                next[it.key()] = std::move(*it);
            }
        }
        // The save stands first in the condition so that it runs even when an earlier order has
        // already failed.
        all = save_unlocked(dir, next) && all;
    }
    return all;
}

// Moves every entry of the base folder's single store into its order's store (an entry an
// order store holds already stays as it is there), then removes the single store. Nothing
// is removed unless every order store took its entries.
void split_single_store(const std::filesystem::path& base_dir) {
    struct stat st {};
    // Looked at before locking, so that once the single store is gone, each later call costs one
    // lstat and no lock.
    if (::lstat(store_path(base_dir).c_str(), &st) != 0) {
        return;
    }
    if (!S_ISREG(st.st_mode)) {
        return;  // a link or another kind of file: set aside by set_aside_unreadable_store
    }
    const auto lock = lock_pending_store(base_dir);
    std::vector<std::string> names;
    switch (store_detail::split_store_stream(store_path(base_dir), base_dir / ORDER_STORES_NAME,
                                             names)) {
        case store_detail::StreamSplit::NotStore:
            return;  // a store that does not read stays where it is
        case store_detail::StreamSplit::Done:
            if (take_split_files(base_dir, names)) {
                // Saving an empty object is what deletes the single store and its log. When an
                // order failed, the store stays and the next call splits it again.
                save_unlocked(base_dir, json::object());
            }
            return;
        case store_detail::StreamSplit::Fallback:
            break;
    }
    // The fallback holds the whole store in memory, with its log applied, and groups the entries
    // by order.
    auto items = load_own_store(base_dir);  // a store that does not read stays where it is
    if (!items) {
        return;
    }
    std::map<std::string, json> groups;
    for (auto it = items->begin(); it != items->end(); ++it) {
        auto& group = groups[order_group_of(*it)];
        // The map creates a missing group as JSON null, so the first entry turns it into an
        // object.
        if (group.is_null()) {
            group = json::object();
        }
        group[it.key()] = std::move(*it);
    }
    items.reset();
    // Plain references, not a structured binding: clang 14 lets no lambda capture one.
    for (auto& entry : groups) {
        json& group = entry.second;
        const auto dir = base_dir / ORDER_STORES_NAME / entry.first;
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        // update_pending_retouch takes the order's own lock and refuses a store it cannot read.
        // The first failure ends the split with the single store untouched.
        const bool saved =
            !ec && update_pending_retouch(dir, [&](std::optional<json> now) -> std::optional<json> {
                json next = std::move(group);
                // As in take_split_files, what the order's store already holds replaces the moved
                // entry of the same id.
                if (now) {
                    for (auto it = now->begin(); it != now->end(); ++it) {
                        next[it.key()] = std::move(*it);
                    }
                }
                return next;
            });
        if (!saved) {
            return;
        }
    }
    save_unlocked(base_dir, json::object());
}

}  // namespace

std::filesystem::path order_store_dir(const std::filesystem::path& base_dir,
                                      std::uint64_t album_id) {
    split_single_store(base_dir);
    const auto dir = base_dir / ORDER_STORES_NAME / std::to_string(album_id);
    std::error_code ec;
    // A failure to create the folder is not reported here; the caller gets the path either way.
    std::filesystem::create_directories(dir, ec);
    return dir;
}

std::optional<json> load_pending_retouch(const std::filesystem::path& base_dir) {
    auto own = load_own_store(base_dir);
    std::error_code ec;
    const auto stores = base_dir / ORDER_STORES_NAME;
    // Without an order stores folder the constructor sets ec instead of throwing, the loop is
    // skipped and the folder's own store is the whole result.
    std::filesystem::directory_iterator it(stores, ec);
    for (const auto end = std::filesystem::directory_iterator(); !ec && it != end;
         it.increment(ec)) {
        if (auto order = load_own_store(it->path())) {
            if (!own) {
                own = json::object();
            }
            for (auto& [id, item] : order->items()) {
                // An id already present is kept, so the folder's own store wins over an order
                // store, and among order stores the first one visited wins.
                if (!own->contains(id)) {
                    (*own)[id] = std::move(item);
                }
            }
        }
    }
    return own;
}

void save_pending_retouch(const std::filesystem::path& base_dir, const json& items) {
    const auto lock = lock_pending_store(base_dir);
    set_aside_unlocked(base_dir);
    // The whole store: the order stores it is split into give way to it.
    if (save_unlocked(base_dir, items)) {
        // Removed only after a successful save, since until then the order stores may hold the
        // only copy of their entries.
        std::error_code ec;
        std::filesystem::remove_all(base_dir / ORDER_STORES_NAME, ec);
    }
}

bool update_pending_retouch(const std::filesystem::path& base_dir,
                            const std::function<std::optional<json>(std::optional<json>)>& change) {
    // The lock is held from the load to the save; released in between, another writer's entries
    // could be overwritten.
    const auto lock = lock_pending_store(base_dir);
    switch (store_file(base_dir)) {
        case StoreFile::Unreadable:
            return false;  // there but not readable now: writing would lose every entry in it
        case StoreFile::Damaged:
            set_aside_unlocked(base_dir);
            break;
        case StoreFile::Missing:
        case StoreFile::Store:
            break;
    }
    auto next = change(load_pending_retouch(base_dir));
    // Nothing to save counts as success. An empty object is different: it deletes the store.
    return !next || save_unlocked(base_dir, *next);
}

void remove_pending_retouch_item(const std::filesystem::path& base_dir, const std::string& id) {
    update_pending_retouch(base_dir, [&](std::optional<json> items) -> std::optional<json> {
        if (!items || !items->contains(id)) {
            return std::nullopt;
        }
        // Erasing the last entry leaves an empty object, for which save_unlocked deletes the file
        // and its log.
        items->erase(id);
        return items;
    });
}

std::vector<std::pair<std::string, json>> album_pending_items(const json& items,
                                                              std::uint64_t album_id) {
    std::vector<std::pair<std::string, json>> out;
    if (!items.is_object()) {
        return out;
    }
    for (auto it = items.begin(); it != items.end(); ++it) {
        if (!it->is_object()) {
            continue;
        }
        auto a = it->find("album_id");
        // A negative id must be ruled out before the conversion: -1 read as unsigned would be
        // 18446744073709551615 and could equal a real argument. The test matches order_group_of,
        // so both agree on which order an entry belongs to.
        const bool whole = a != it->end() && a->is_number_integer() &&
                           (a->is_number_unsigned() || a->get<std::int64_t>() >= 0);
        if (whole && a->get<std::uint64_t>() == album_id) {
            out.emplace_back(it.key(), *it);
        }
    }
    return out;
}

json pending_item(const ActiveOrder& order, const RetouchFrame& frame, bool submitting,
                  std::optional<std::uint64_t> submitted_at) {
    // The folder inside the order is worked out from the path text alone: "/o/12/album/jpg" in
    // order folder "/o/12" gives "album/jpg". If no relative path can be formed it is empty, and
    // item_in_frame_folder goes by "dst".
    json item{
        {"album_id", order.album_id},
        {"name", frame.name},
        {"bak", frame.bak ? path_text(*frame.bak) : std::string()},
        {"dst", path_text(frame.dst_dir)},
        {FOLDER_IN_ORDER_KEY, frame.dst_dir.lexically_relative(order.folder).generic_string()}};
    // Otherwise both keys are left out, so storing the item again with submitting false clears an
    // earlier mark.
    if (submitting) {
        item[SUBMITTING_KEY] = true;
        const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
        // A clock set before 1970 gives 0 rather than a negative count wrapped into a huge time.
        item[SUBMITTED_AT_KEY] =
            submitted_at.value_or(now > 0 ? static_cast<std::uint64_t>(now) : 0);
    }
    return item;
}

bool item_in_frame_folder(const json& item, const ActiveOrder& order) {
    auto text = [&](const char* key) {
        auto it = item.find(key);
        return (it != item.end() && it->is_string()) ? it->get<std::string>() : std::string();
    };
    // When the folder inside the order is known it decides alone, whatever "dst" says.
    if (const std::string place = text(FOLDER_IN_ORDER_KEY); !place.empty()) {
        return place == "album/jpg";
    }
    const std::string dst = text("dst");
    if (dst.empty()) {
        return false;
    }
    const auto frame_folder = order.folder / "album" / "jpg";
    std::error_code ea;
    std::error_code eb;
    // Resolving links and dots lets two spellings of one folder compare equal. An error on either
    // side falls through to the comparison by name.
    const auto stored = std::filesystem::weakly_canonical(dst, ea);
    const auto own = std::filesystem::weakly_canonical(frame_folder, eb);
    if (!ea && !eb && stored == own) {
        return true;
    }
    // For an order folder that has moved, only the last two names count. "/old/12/album/jpg/" has
    // no file name after its final slash, so the parent step drops the slash and the path still
    // matches. A relative path does not.
    auto folder = std::filesystem::path(dst).lexically_normal();
    if (!folder.has_filename()) {
        folder = folder.parent_path();
    }
    return folder.is_absolute() && folder.filename() == "jpg" &&
           folder.parent_path().filename() == "album";
}

bool item_submitting(const json& item) {
    auto it = item.find(SUBMITTING_KEY);
    // A missing key or a value that is not a boolean, such as 1, counts as not submitting.
    return it != item.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace kev::ops::retouch
