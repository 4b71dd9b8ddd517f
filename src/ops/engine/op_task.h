// A one-shot operation body that the desktop runs on a worker thread.
#pragma once

#include <functional>

#include "api/shared_api_client.h"
#include "ops/engine/active_order.h"
#include "ops/engine/op_message.h"

namespace kev::ops {

using OpTask = std::function<void(api::SharedApiClient client, ActiveOrder order, OpSender sender)>;

}  // namespace kev::ops
