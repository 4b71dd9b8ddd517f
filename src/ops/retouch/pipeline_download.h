// The download of the frames that a status round found done, and what each download means
// for the run.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ops/retouch/pipeline_batch.h"
#include "ops/retouch/run_state.h"

namespace kev::ops::retouch::detail {

using FinishedJobs = std::vector<std::pair<std::string, RetouchJobRef>>;
// A status round's answers by job id.
using JobStatuses = std::map<std::string, json>;

// Downloads the results of the finished jobs (their addresses in statuses) side by side on a
// few threads, then ends each job: written, or failed with its original put back.
void download_finished(RunContext& c, PendingBatch& batch, const FinishedJobs& finished,
                       const JobStatuses& statuses);

}  // namespace kev::ops::retouch::detail
