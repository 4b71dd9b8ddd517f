// The upload of one chosen Scribus template into the active order on the service.
#pragma once

#include <filesystem>

#include "api/api_client.h"
#include "ops/engine/active_order.h"
#include "ops/engine/op_message.h"

namespace kev::ops::layouts {

// Posts the file as the one multipart part "sla" to {primary}/{album_id}/uploadtemplate, with
// the failover of the primary server; ends with one Done and sends nothing else.
void op_task_upload_template(const api::ApiClient& client,
                             const std::filesystem::path& template_path, const ActiveOrder& order,
                             const OpSender& sender);

}  // namespace kev::ops::layouts
