#include "ops/retouch/original_back.h"

#include <sys/stat.h>

#include "ops/engine/file_safety.h"
#include "ops/retouch/job_id.h"

namespace kev::ops::retouch {

bool holds_job_original(const std::filesystem::path& file, const std::string& job_id) {
    const auto hash = job_id.rfind('#');
    if (hash == std::string::npos) {
        return false;
    }
    return hash_names_file(std::string_view(job_id).substr(hash + 1), file);
}

bool reclaim_original(const std::filesystem::path& frame_folder, const std::string& name,
                      const std::string& job_id) {
    const auto reserve = reserve_folder_of(frame_folder) / name;
    if (exists_any(reserve)) {
        return true;
    }
    const auto frame = frame_folder / name;
    if (!holds_job_original(frame, job_id)) {
        return false;
    }
    std::error_code ec;
    std::filesystem::create_directories(reserve.parent_path(), ec);
    return !ec && move_no_replace(frame, reserve);
}

}  // namespace kev::ops::retouch
