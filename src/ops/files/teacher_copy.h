// Copies the teachers' photos of an order into its folders (the "copyteachers" operation).
#pragma once

#include "api/api_client.h"
#include "ops/engine/active_order.h"
#include "ops/engine/op_message.h"

namespace kev::ops::files {

void copy_teacher_photos(api::ApiClient& client, const ActiveOrder& order, const OpSender& sender);

}  // namespace kev::ops::files
