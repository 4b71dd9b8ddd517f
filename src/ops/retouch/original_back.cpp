/*
 * Moves a frame's original between the reserve folder and album/jpg without replacing what is in
 * the way. reclaim_original goes towards the reserve, restore_from_reserve comes back from it;
 * both move with move_no_replace and use holds_job_original to tell the job's own file from
 * another that merely bears its name. No state is kept between calls: what to do is read from the
 * disk each time.
 */
#include "ops/retouch/original_back.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include "ops/engine/file_safety.h"
#include "ops/retouch/debug_log.h"
#include "ops/retouch/job_id.h"
#include "util/real_folder.h"

namespace kev::ops::retouch {

bool holds_job_original(const std::filesystem::path& file, const std::string& job_id) {
    // The last # is the separator, since a file name may contain one: 7/a#1.jpg#0123456789abcdef
    // yields 0123456789abcdef. An id without # matches no file.
    const auto hash = job_id.rfind('#');
    if (hash == std::string::npos) {
        return false;
    }
    return hash_names_file(std::string_view(job_id).substr(hash + 1), file);
}

bool reclaim_original(const std::filesystem::path& frame_folder, const std::string& name,
                      const std::string& job_id) {
    const auto reserve = reserve_folder_of(frame_folder) / name;
    // Anything under this name in the reserve counts; its content is not compared with the job id.
    if (exists_any(reserve)) {
        return true;
    }
    const auto frame = frame_folder / name;
    if (!holds_job_original(frame, job_id)) {
        return false;
    }
    // Beside the frame folder, never above it: an order renamed meanwhile is not made again.
    return !fileio::make_dirs_below(frame_folder.parent_path(), reserve.parent_path()) &&
           move_no_replace(frame, reserve);
}

PutBack restore_from_reserve(const std::string& name, const std::filesystem::path& bak,
                             const std::filesystem::path& dst, const OpSender& sender, bool quiet,
                             const std::string& job_id) {
    const auto target = dst / name;
    // The reserve is checked too: while a copy lies there it still has to be moved, even if
    // album/jpg holds the same bytes.
    if (!job_id.empty() && !exists_any(bak) && holds_job_original(target, job_id)) {
        return PutBack::AlreadyThere;
    }
    auto moved = move_no_replace(bak, target);
    if (!moved) {
        // Tells a taken name from other causes of the failed move. lstat does not follow links, so
        // a dangling link counts as taken.
        struct stat st {};
        if (::lstat(target.c_str(), &st) != 0) {
            sender.log(
                fmt::format("Не удалось вернуть {} из резерва: {}", name, moved.error().top()));
            return PutBack::Failed;
        }
        // The studio put a file of its own under the frame's name meanwhile: it stays.
        const auto dot = name.rfind('.');
        // photo.v2.jpg gives .jpg; a name whose only dot comes first gives no extension.
        const std::string ext =
            (dot == std::string::npos || dot == 0) ? std::string() : name.substr(dot);
        const std::string beside = free_name_beside(dst, name, " (оригинал)", ext);
        // Again a move that replaces nothing: if the free name is taken meanwhile, the put-back
        // fails instead of overwriting that file.
        auto again = move_no_replace(bak, dst / beside);
        if (!again) {
            sender.log(
                fmt::format("Не удалось вернуть {} из резерва: {}", name, again.error().top()));
            return PutBack::Failed;
        }
        sender.log(fmt::format(
            "Оригинал {} возвращён из резерва как {}: в album\\jpg под этим именем лежит другой "
            "файл — он оставлен как есть.",
            name, beside));
        return PutBack::Beside;
    }
    const std::string line = fmt::format("Оригинал {} возвращён из резерва.", name);
    // quiet affects this line alone; failures and an original put beside another file go to the
    // sender either way.
    if (quiet) {
        append_debug_log(line);
    } else {
        sender.log(line);
    }
    return PutBack::Restored;
}

}  // namespace kev::ops::retouch
