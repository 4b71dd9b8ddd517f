/*
 * Notes about results are appended one line at a time just before each result is placed, and later
 * read back as a map by job id. Pruning rewrites the journal from that map and the pending store's
 * items. Appending takes the store's lock itself, while pruning relies on its caller's.
 */
#include "ops/retouch/result_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ops/engine/journal_file.h"
#include "ops/retouch/original_back.h"
#include "ops/retouch/pending_store.h"
#include "util/file_io.h"
#include "util/json.h"

namespace kev::ops::retouch {

using nlohmann::json;

namespace {

std::filesystem::path journal_path(const std::filesystem::path& base_dir) {
    return base_dir / files::RETOUCH_PLACED_RECORD_NAME;
}

// JSON escapes a line break inside a name, so a record always stays on one line.
std::string line_of(const std::string& id, const PlacedResult& r) {
    return kev::json::dump_compact(
               json{{"id", id}, {"name", r.name}, {"sha256", r.sha256}, {"size", r.size}}) +
           "\n";
}

}  // namespace

void note_placed_result(const std::filesystem::path& base_dir, const std::string& id,
                        const PlacedResult& result) {
    // Held through the append, so a prune under the same lock cannot rewrite the file from an
    // older reading and lose this line.
    const auto lock = lock_pending_store(base_dir);
    append_placed_line(journal_path(base_dir), id, result);
}

PlacingHooks noting_placed_result(const std::filesystem::path& base_dir, const std::string& id,
                                  const std::string& name,
                                  const std::filesystem::path& frame_folder,
                                  std::function<void(std::string_view)> on_step) {
    PlacingHooks hooks;
    // Captured by value, since the hook runs after this function's reference parameters may be
    // gone.
    hooks.before_place = [base_dir, id, name, frame_folder](std::uint64_t size,
                                                            const std::string& sha256) {
        reclaim_original(frame_folder, name, id);
        note_placed_result(base_dir, id, {name, size, sha256});
    };
    hooks.on_step = std::move(on_step);
    return hooks;
}

std::map<std::string, PlacedResult> load_placed_results(const std::filesystem::path& base_dir) {
    return read_placed_lines(journal_path(base_dir));
}

void prune_placed_results(const std::filesystem::path& base_dir, const json& items) {
    const auto path = journal_path(base_dir);
    struct stat st {};
    // A link counts as present even when its target is missing.
    if (::lstat(path.c_str(), &st) != 0) {
        return;
    }
    std::string kept;
    // Rewriting from the map leaves one line per id and drops lines that did not read.
    for (const auto& [id, r] : load_placed_results(base_dir)) {
        // With notes for a and b and only b in items, b's line alone remains; items that are not
        // an object keep nothing, so the file is removed.
        if (items.is_object() && items.contains(id)) {
            kept += line_of(id, r);
        }
    }
    if (kept.empty()) {
        std::error_code ec;
        std::filesystem::remove(path, ec);
        return;
    }
    (void)fileio::write_file_atomic(path, kept);
}

}  // namespace kev::ops::retouch
