/*
 * Deals with a job whose reserve copy no longer holds the bytes its id names. One function detects
 * the change, another fetches the job's result into a folder beside the frames, and a third
 * restores the changed shot and logs what became of both. The fetch outcome is handed from the
 * second to the third, so the fetch comes first.
 */
#include "ops/retouch/changed_original.h"

#include <algorithm>

#include <fmt/format.h>

#include "ops/engine/file_safety.h"
#include "ops/retouch/original_back.h"
#include "ops/retouch/pending_store.h"
#include "util/real_folder.h"

namespace kev::ops::retouch {

namespace {

// Whether the id ends in the 16 hex digits this system gives a frame's bytes: only then does a
// reserve copy that they do not name tell of another shot.
bool names_bytes(const std::string& job_id) {
    const auto hash = job_id.rfind('#');
    // Exactly 16 characters must follow the last '#': with '#' at index 9, an id of 26 characters
    // passes, since 26 - 9 - 1 = 16. Uppercase digits fail the check below.
    if (hash == std::string::npos || job_id.size() - hash - 1 != 16) {
        return false;
    }
    return std::all_of(
        job_id.begin() + static_cast<std::ptrdiff_t>(hash) + 1, job_id.end(),
        [](char ch) { return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f'); });
}

}  // namespace

bool reserve_copy_changed(const std::string& job_id,
                          const std::optional<std::filesystem::path>& bak) {
    // The order matters: bak is dereferenced only once it is known to be set, and a path without a
    // regular file there counts as unchanged rather than replaced.
    return bak && names_bytes(job_id) && is_regular(*bak) && !holds_job_original(*bak, job_id);
}

FetchOutcome set_aside_result_of_changed(const RetouchService& service, const std::string& out,
                                         const std::filesystem::path& frame_folder,
                                         const std::string& name) {
    const auto aside = replaced_folder_of(frame_folder);
    // Beside the frame folder, never above it (a failure shows at the fetch).
    (void)fileio::make_dirs_below(frame_folder.parent_path(), aside);
    const auto dot = name.rfind('.');
    // "IMG_3.jpg" gives ".jpg"; a name without a dot, or with its only dot in front, has no
    // extension.
    const std::string ext = dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot);
    const std::string aside_name = free_name_beside(aside, name, " (ретушь прежнего снимка)", ext);
    auto fetched = service.fetch_result(out, aside, aside_name);
    if (fetched.kind == FetchOutcome::Kind::Written) {
        // Only a written result has a place to rename; any other outcome keeps its error, which
        // return_changed_shot puts in the log.
        fetched.written_name = album_place(aside, fetched.written_name);
    }
    return fetched;
}

bool return_changed_shot(const std::string& name, const std::filesystem::path& bak,
                         const std::filesystem::path& frame_folder, const FetchOutcome& fetched,
                         const OpSender& sender) {
    // The restore runs before the message is built, because its result decides both the wording
    // and the return value.
    const PutBack back = restore_from_reserve(name, bak, frame_folder, sender, true);
    const std::string result =
        fetched.kind == FetchOutcome::Kind::Written
            ? fmt::format("ретушь прежнего снимка отложена как {}", fetched.written_name)
            : fmt::format("ретушь прежнего снимка не получена ({})", fetched.error);
    const std::string shot = original_is_back(back)
                                 ? "новый снимок возвращён в album\\jpg и уйдёт на ретушь как "
                                   "новый кадр"
                                 : "новый снимок остался в album\\jpg.bak";
    sender.log(fmt::format("Кадр {}: снимок в album\\jpg.bak заменён, пока ждал ретуши, — {}; {}.",
                           name, result, shot));
    return original_is_back(back);
}

}  // namespace kev::ops::retouch
