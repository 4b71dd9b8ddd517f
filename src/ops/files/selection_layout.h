// Lays the customers' selection out into the order folder, with mount.json and the
// summary workbook (the "copysort" operation).
#pragma once

#include "api/api_client.h"
#include "ops/engine/active_order.h"
#include "ops/engine/op_message.h"

namespace kev::ops::files {

void copysort_layout(api::ApiClient& client, const ActiveOrder& order, const OpSender& sender);

}  // namespace kev::ops::files
