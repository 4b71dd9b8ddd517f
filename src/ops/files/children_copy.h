// Copies the children's photos of an order into its folders.
#pragma once

#include "api/api_client.h"
#include "api/shared_api_client.h"
#include "ops/engine/active_order.h"
#include "ops/engine/op_message.h"

namespace kev::ops::files {

// The whole copy on an already locked client.
void copy_children_photos(api::ApiClient& client, const ActiveOrder& order, const OpSender& sender);

// The desktop task: holds the client lock for the whole run.
void op_task_copy_children(api::SharedApiClient client, ActiveOrder order, OpSender sender);

}  // namespace kev::ops::files
