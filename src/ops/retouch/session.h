// The opening of a retouch session on an order, the same on every front: what an earlier
// session left is settled before anything new goes out.
#pragma once

#include <filesystem>

#include "api/api_client.h"
#include "ops/engine/active_order.h"
#include "ops/engine/op_message.h"
#include "ops/retouch/resume.h"

namespace kev::ops::retouch {

// Asks the service about the reserve copies no job names (adopt_reserve_jobs), finishes the
// order's pending jobs (resume_pending_retouch) and puts back the originals that never became
// a job, one line each (restore_unsent_originals). In this order: a frame the service holds is
// fetched, never said to have been unsent. Gives what the resume learnt. The caller holds
// whatever guards the client for the whole call.
ResumeCounts open_retouch_session(const api::ApiClient& client,
                                  const std::filesystem::path& base_dir, const ActiveOrder& order,
                                  const OpSender& sender);

}  // namespace kev::ops::retouch
