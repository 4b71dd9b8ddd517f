// A reserve copy that the studio replaced while its job waited on the service: the job's
// result is the retouch of the earlier shot. It is never placed over the frame; it is set
// aside in album/jpg.replaced, and the changed shot goes back into album/jpg to be sent as a
// new frame.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "ops/engine/op_message.h"
#include "ops/retouch/service_client.h"

namespace kev::ops::retouch {

// Whether the job's reserve copy is there and no longer holds the bytes the job id names.
bool reserve_copy_changed(const std::string& job_id,
                          const std::optional<std::filesystem::path>& bak);

// Fetches the result of such a job into album/jpg.replaced as "{name} (ретушь прежнего
// снимка).jpg" (a free name); written_name gives its place as the log names it
// ("jpg.replaced\…"). Asked for once: a result missing then is the retouch of a shot the
// studio replaced, and nothing is sent again for it.
FetchOutcome set_aside_result_of_changed(const RetouchService& service, const std::string& out,
                                         const std::filesystem::path& frame_folder,
                                         const std::string& name);

// Puts the changed shot back into album/jpg, where it is a new frame, and says what became of
// the result (fetched: its outcome). False when the shot stayed in the reserve.
bool return_changed_shot(const std::string& name, const std::filesystem::path& bak,
                         const std::filesystem::path& frame_folder, const FetchOutcome& fetched,
                         const OpSender& sender);

}  // namespace kev::ops::retouch
