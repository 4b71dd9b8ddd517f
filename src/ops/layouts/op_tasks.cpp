/*
 * Wraps the layout jobs as OpTask functions that run later, when they are called with the client,
 * the order and the sender. Jobs on the job server get a JobServer made from the client and a
 * token, and run without client->mutex; the teachers' spread build uses the client itself and
 * holds that mutex.
 */
#include "ops/layouts/op_tasks.h"

#include <memory>
#include <mutex>

#include "ops/layouts/builds.h"
#include "ops/layouts/job_runner.h"

namespace kev::ops::layouts {

namespace {

JobServer job_server_of(const api::SharedApiClient& client) {
    return JobServer::of_client(*client->client);
}

// The body is handed on once; an OpTask is a copyable function, so it sits behind a pointer.
OpTask template_task(JobKind kind, const JobRunProfile& profile, std::optional<std::string> token,
                     nlohmann::json body) {
    auto held = std::make_shared<nlohmann::json>(std::move(body));
    // Copies of the task share one body through held, and a run passes it on as an rvalue, so a
    // task from here is meant for a single run.
    return [kind, profile, token = std::move(token), held](api::SharedApiClient client,
                                                           ActiveOrder order, OpSender sender) {
        run_server_job(job_server_of(client), kind, std::move(*held), order.folder, sender, token,
                       profile);
    };
}

}  // namespace

OpTask op_task_build_albums(std::optional<std::string> token) {
    return [token = std::move(token)](api::SharedApiClient client, ActiveOrder order,
                                      OpSender sender) {
        build_album_layouts(job_server_of(client), order.folder, sender, token);
    };
}

OpTask op_task_build_vins(nlohmann::json options, bool for_teachers) {
    return [options = std::move(options), for_teachers](api::SharedApiClient client,
                                                        ActiveOrder order, OpSender sender) {
        if (for_teachers) {
            // Held until the return, because the build works on the client itself throughout.
            std::lock_guard lock(client->mutex);
            build_teacher_spread_layouts(*client->client, options, order, sender);
            return;
        }
        std::optional<std::string> token;
        {
            // The inner block ends the lock before the build starts, so others can use the client
            // meanwhile. The token is the one current when the task runs, not when it was made.
            std::lock_guard lock(client->mutex);
            token = client->client->token_copy();
        }
        build_vignette_layouts(job_server_of(client), options, order.folder, sender, token);
    };
}

OpTask op_task_vin_template(std::optional<std::string> token, nlohmann::json body) {
    return template_task(JobKind::VinTemplate, STANDARD_JOB_PROFILE, std::move(token),
                         std::move(body));
}

}  // namespace kev::ops::layouts
