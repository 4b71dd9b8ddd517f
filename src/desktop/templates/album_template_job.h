// The album template operation: the job body and the session token fixed when the request was
// accepted, sent to the job server through the job runner with the template profile.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "ops/engine/op_message.h"
#include "ops/engine/op_task.h"
#include "ops/layouts/job_runner.h"

namespace kev::desktop::templates {

// Runs the job for the order folder and sends its one Done.
void run_album_template_job(const ops::layouts::JobServer& server, nlohmann::json body,
                            const std::filesystem::path& order_folder, const ops::OpSender& sender,
                            const std::optional<std::string>& token);

// An OpTask carrying the token and the body, in the order of the vignette template's
// (ops::layouts::op_task_vin_template). It takes no client lock: it reads only the client's
// configuration, which never changes once the client is built.
ops::OpTask op_task_album_template(std::optional<std::string> token, nlohmann::json body);

}  // namespace kev::desktop::templates
