// Uploads the prepared photos of an order to the file server in chunks.
#pragma once

#include "api/api_client.h"
#include "api/shared_api_client.h"
#include "ops/engine/active_order.h"
#include "ops/engine/op_message.h"
#include "ops/files/photo_chunk.h"

namespace kev::ops::files {

// The whole upload on an already locked client.
void upload_photos(api::ApiClient& client, const ActiveOrder& order, const OpSender& sender);
// The same, asking the list again after a lost chunk reply as `settle` says.
void upload_photos(api::ApiClient& client, const ActiveOrder& order, const OpSender& sender,
                   const ChunkSettle& settle);

// The desktop task: holds the client lock for the whole run.
void op_task_upload(api::SharedApiClient client, ActiveOrder order, OpSender sender);

}  // namespace kev::ops::files
