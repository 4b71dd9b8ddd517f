// Gathers the teachers' portraits for the vignettes and writes makevins.json.
#pragma once

#include <filesystem>

#include "api/api_client.h"
#include "ops/engine/active_order.h"
#include "ops/engine/op_message.h"

namespace kev::ops::files {

void prepare_teacher_portraits(api::ApiClient& client, const ActiveOrder& order,
                               const std::filesystem::path& catalog_dir, const OpSender& sender);

}  // namespace kev::ops::files
