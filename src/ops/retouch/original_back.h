// A frame's original that a run put back into album/jpg while the service kept its job: the
// job stays pending, so its result still comes, and the original goes back into the reserve
// just before the result takes its place.
#pragma once

#include <filesystem>
#include <string>

namespace kev::ops::retouch {

// Whether the file is the very original the job was made from: the job id's hash is the
// file's bytes (for jobs of earlier versions its size and modification time).
bool holds_job_original(const std::filesystem::path& file, const std::string& job_id);

// When the frame's reserve copy is missing and album/jpg holds the job's original under the
// frame's name, moves it back into the reserve; true when the reserve copy is there now. A
// file the studio changed since is left where it is.
bool reclaim_original(const std::filesystem::path& frame_folder, const std::string& name,
                      const std::string& job_id);

}  // namespace kev::ops::retouch
