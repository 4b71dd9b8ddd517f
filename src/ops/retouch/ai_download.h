// The download of processed photos that the service lists as ready on its primary file
// server, into the order's album/jpg.
#pragma once

#include <cstdint>

#include "api/api_client.h"
#include "ops/engine/active_order.h"
#include "ops/engine/op_message.h"
#include "util/result.h"

namespace kev::ops::retouch {

// The operation `aidownload`: ends with exactly one Done. A processed photo takes its frame's
// place, but the file there is never lost: the frame's original goes into album/jpg.bak
// when it has no reserve copy, any other file into album/jpg.replaced, and each move is
// logged. Refused while a retouch of the order runs.
void download_ai_results(const api::ApiClient& client, const ActiveOrder& order,
                         const OpSender& sender);

// How many photos of the album are ready (0 for a payload that is not an array).
Result<std::uint64_t> probe_jpg_ready(const api::ApiClient& client, std::uint64_t album_id);

}  // namespace kev::ops::retouch
