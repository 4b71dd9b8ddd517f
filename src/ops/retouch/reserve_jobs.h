// Jobs found again by their reserve copies. A job's id follows from its reserve copy alone,
// so when the pending store has lost a job (deleted, or another install on the same order
// sent it), the service can still be asked about it.
#pragma once

#include <cstdint>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "api/api_client.h"
#include "ops/engine/active_order.h"
#include "ops/engine/op_message.h"

namespace kev::ops::retouch {

// Whether a status names a job the service holds and will finish (in work or done). A job it
// failed is not held: its frame is sent again, as a resume that drops such a job brings the
// frame back to be sent; any other answer is no job of its own.
bool service_holds_job(const nlohmann::json& status);

// Asks the service about every reserve copy of the order that the restore of unsent
// originals would put back (no pending job names it, its frame is gone from album/jpg, no
// result of it stands); those it holds, in work or done, become pending jobs again for the
// resume to finish, instead of coming back as unsent. Gives how many. A damaged store is set
// aside first, as the resume would, and the sender told: the frames it named are then asked
// about like the rest, not put back as unsent. Does nothing while a run of the order holds
// it, when the service may not be asked, or when the store is there but cannot be read at
// all (nothing is written over it).
std::uint64_t adopt_reserve_jobs(const api::ApiClient& client,
                                 const std::filesystem::path& base_dir, const ActiveOrder& order,
                                 const OpSender& sender);

}  // namespace kev::ops::retouch
