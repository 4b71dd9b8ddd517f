#include "ops/retouch/pending_book.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <random>

#include <fmt/format.h>

#include "ops/engine/journal_file.h"
#include "ops/retouch/pending_store.h"
#include "util/file_io.h"
#include "util/json.h"

namespace kev::ops::retouch {

using nlohmann::json;

namespace {

// The log is folded into the store once it is larger than the store itself (and than this):
// each line is then written at most twice in all.
constexpr std::uint64_t LOG_FOLD_MIN_BYTES = 256 * 1024;

std::string fresh_token() {
    std::random_device rd;
    return fmt::format("{:08x}{:08x}", rd(), rd());
}

}  // namespace

PendingBook::Stamp PendingBook::stamp_of(const std::filesystem::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) {
        return {};
    }
    return {true, static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
            static_cast<std::uint64_t>(st.st_size),
            static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

void PendingBook::restamp() {
    store_stamp_ = stamp_of(base_ / PENDING_STORE_NAME);
    log_stamp_ = stamp_of(base_ / PENDING_LOG_NAME);
    store_bytes_ = store_stamp_.size;
    log_bytes_ = log_stamp_.size;
}

void PendingBook::reload() {
    store_detail::set_aside_unlocked(base_);
    auto file = store_detail::load_store_file(base_);
    token_ = file ? file->second : std::string();
    items_ = load_pending_retouch(base_).value_or(json::object());
    // The log on disk belongs to this store file only when it applied; else the first change
    // writes the whole store under a token of its own.
    log_open_ = false;
    if (!token_.empty()) {
        if (auto text = read_journal(base_ / PENDING_LOG_NAME)) {
            const auto first = text->substr(0, text->find('\n'));
            auto header = kev::json::parse(first);
            log_open_ = header && header->is_object() &&
                        header->value(JOURNAL_TOKEN_KEY, std::string()) == token_;
        }
    }
    loaded_ = true;
    restamp();
}

bool PendingBook::write_whole() {
    token_ = fresh_token();
    const bool saved = store_detail::save_unlocked(base_, items_, token_);
    log_open_ = false;
    restamp();
    return saved;
}

bool PendingBook::append(const StoreChanges& changes) {
    std::string lines;
    int fd = -1;
    if (!log_open_) {
        fd = create_journal_file(base_ / PENDING_LOG_NAME);
        lines = kev::json::dump_compact(json{{JOURNAL_TOKEN_KEY, token_}}) + "\n";
    } else {
        fd = open_journal_for_append(base_ / PENDING_LOG_NAME);
    }
    if (fd < 0) {
        return false;
    }
    for (const auto& [id, item] : changes.set) {
        lines += kev::json::dump_compact(json{{"id", id}, {"item", item}}) + "\n";
    }
    for (const auto& id : changes.erase) {
        lines += kev::json::dump_compact(json{{"erase", true}, {"id", id}}) + "\n";
    }
    const bool written = fileio::write_all(fd, lines) && ::fsync(fd) == 0;
    ::close(fd);
    log_open_ = written || log_open_;
    restamp();
    return written;
}

bool PendingBook::change(const std::function<void(const json& items, StoreChanges& out)>& decide) {
    std::lock_guard<std::mutex> guard(mutex_);
    const auto lock = lock_pending_store(base_);
    if (!loaded_ || stamp_of(base_ / PENDING_STORE_NAME) != store_stamp_ ||
        stamp_of(base_ / PENDING_LOG_NAME) != log_stamp_) {
        reload();  // another writer has been at the store since
    }
    StoreChanges changes;
    decide(items_, changes);
    if (changes.empty()) {
        return true;
    }
    for (const auto& [id, item] : changes.set) {
        items_[id] = item;
    }
    for (const auto& id : changes.erase) {
        items_.erase(id);
    }
    bool written = false;
    if (items_.empty() || token_.empty() ||
        log_bytes_ > std::max(store_bytes_, LOG_FOLD_MIN_BYTES)) {
        written = write_whole();
    } else {
        written = append(changes);
    }
    if (!written) {
        loaded_ = false;  // what is on disk is read again before the next change
    }
    return written;
}

}  // namespace kev::ops::retouch
