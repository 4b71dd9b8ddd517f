// The upload of the exported pages to the service: one request per album folder of
// album/to_print, its pages as WebP images in page order.
#pragma once

#include "api/api_client.h"
#include "ops/engine/active_order.h"
#include "ops/engine/op_message.h"

namespace kev::ops::layouts {

// Sends each album to {primary}/{album_id}/ltoserver; per-album failures go to the log. Ends
// with an error when albums were sent and the service accepted none of them.
void upload_finished_layouts(const api::ApiClient& client, const ActiveOrder& order,
                             const OpSender& sender);

}  // namespace kev::ops::layouts
