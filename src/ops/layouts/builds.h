// The three layout builds: each checks the order folder, assembles its job body and runs it
// through the job runner, whose result files land in album/albumlayouts. Each ends with
// exactly one Done: its own error when a check fails, else the runner's.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "api/api_client.h"
#include "ops/engine/active_order.h"
#include "ops/engine/op_message.h"
#include "ops/layouts/job_runner.h"

namespace kev::ops::layouts {

// The "options" object of the vignette and teachers' spread jobs as the command line sends
// it: {"ai_face":0,"face_height_mult":"2.2","portrait_books":0,"vin_mask":"img_1_*"}.
nlohmann::json cli_vin_job_options();

// Vignettes: every album's mount.json below album/fiolist with its vignette photo, and the
// template album/albumlayouts/template_vin.sla.
void build_vignette_layouts(const JobServer& server, const nlohmann::json& options,
                            const std::filesystem::path& order_folder, const OpSender& sender,
                            const std::optional<std::string>& token);

// Teachers' spread: the order's tariff must include it (asked of the service with the
// client), then the portraits and makevins.json in album/sotr_photos and the template
// album/albumlayouts/template_vin_uch.sla. The job goes with the client's session token.
void build_teacher_spread_layouts(const api::ApiClient& client, const nlohmann::json& options,
                                  const ActiveOrder& order, const OpSender& sender);

// Albums: the stored size of every selected photo and every mount.json below album/fiolist
// (anything under a "!vins" name left out), and the template album/albumlayouts/template.sla.
void build_album_layouts(const JobServer& server, const std::filesystem::path& order_folder,
                         const OpSender& sender, const std::optional<std::string>& token);

// The album job's body, or nothing after sending the error Done. Logs each unreadable photo.
std::optional<nlohmann::json> album_job_body(const std::filesystem::path& order_folder,
                                             const OpSender& sender);

}  // namespace kev::ops::layouts
