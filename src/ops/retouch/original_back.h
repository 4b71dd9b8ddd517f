// A frame's original on its way between the reserve and album/jpg: the put-back of a reserve
// copy, and an original that a run put back into album/jpg while the service kept its job (the
// job stays pending, so its result still comes, and the original goes back into the reserve
// just before the result takes its place).
#pragma once

#include <filesystem>
#include <string>

#include "ops/engine/op_message.h"

namespace kev::ops::retouch {

// Whether the file is the very original the job was made from: the job id's hash is the
// file's bytes (for jobs of earlier versions its size and modification time).
bool holds_job_original(const std::filesystem::path& file, const std::string& job_id);

// When the frame's reserve copy is missing and album/jpg holds the job's original under the
// frame's name, moves it back into the reserve; true when the reserve copy is there now. A
// file the studio changed since is left where it is.
bool reclaim_original(const std::filesystem::path& frame_folder, const std::string& name,
                      const std::string& job_id);

// Where a put-back left the frame's original.
enum class PutBack {
    Restored,      // back in album/jpg under its own name
    Beside,        // back beside a file of the studio's that took its name
    AlreadyThere,  // the reserve copy was gone: album/jpg already holds the job's original
    Failed,        // still in the reserve (or lost): said in a Log line
};
inline bool original_is_back(PutBack p) {
    return p != PutBack::Failed;
}

// Moves the reserve copy back over dst/name. The success line goes to the diagnostic log
// when quiet, else to the sender; a failure is always a Log line. job_id: when given, a
// reserve copy that is gone while album/jpg holds the job's very original counts as put back
// already (an earlier give-up moved it there).
PutBack restore_from_reserve(const std::string& name, const std::filesystem::path& bak,
                             const std::filesystem::path& dst, const OpSender& sender, bool quiet,
                             const std::string& job_id = {});

}  // namespace kev::ops::retouch
