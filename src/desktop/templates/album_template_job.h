// The album template operation: the job body and the session token fixed when the request was
// accepted, sent to the job server through the job runner with the template profile.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "ops/engine/op_message.h"
#include "ops/engine/op_task.h"

namespace kev::desktop::templates {

// Runs the job for the order folder and sends its one Done. Takes no client lock.
void run_album_template_job(const nlohmann::json& body, const std::filesystem::path& order_folder,
                            const ops::OpSender& sender, const std::optional<std::string>& token);

// An OpTask carrying body and token; the shell's client is not touched.
ops::OpTask op_task_album_template(nlohmann::json body, std::optional<std::string> token);

// Whether run_album_template_job can reach a job server in this build.
bool album_template_job_available();

}  // namespace kev::desktop::templates
