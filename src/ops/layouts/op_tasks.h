// The desktop's operation bodies of the layout jobs that run without the client lock: each
// carries the session token copied when the request was made, and takes the job server's
// addresses from the client's configuration, which never changes.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "ops/engine/op_task.h"

namespace kev::ops::layouts {

// The album build (command "Альбомы").
OpTask op_task_build_albums(std::optional<std::string> token);
// The vignette template job, with the body built by its dialog.
OpTask op_task_vin_template(std::optional<std::string> token, nlohmann::json body);
// The vignette build (for_teachers false: it copies the session token under the client lock
// and runs without it) or the teachers' spread build (it holds the client for its whole run),
// with the "options" object built by the build options dialog.
OpTask op_task_build_vins(nlohmann::json options, bool for_teachers);
// The album template job is the desktop's (desktop/templates/album_template_job.h).

}  // namespace kev::ops::layouts
