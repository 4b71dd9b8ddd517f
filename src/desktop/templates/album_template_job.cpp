/*
 * Packs an album template request into an operation that can be started later. The token and body
 * are captured when the task is made; the client, order and sender arrive when it runs, and the
 * server is derived from that client.
 */
#include "desktop/templates/album_template_job.h"

namespace kev::desktop::templates {

void run_album_template_job(const ops::layouts::JobServer& server, nlohmann::json body,
                            const std::filesystem::path& order_folder, const ops::OpSender& sender,
                            const std::optional<std::string>& token) {
    ops::layouts::run_server_job(server, ops::layouts::JobKind::AlbumTemplate, std::move(body),
                                 order_folder, sender, token, ops::layouts::TEMPLATE_JOB_PROFILE);
}

ops::OpTask op_task_album_template(std::optional<std::string> token, nlohmann::json body) {
    // The lambda is mutable because the run moves the body out, so a task serves one run.
    return [token = std::move(token), body = std::move(body)](
               api::SharedApiClient client, ops::ActiveOrder order, ops::OpSender sender) mutable {
        // Without a client the operation still ends through the sender, with an error, so whoever
        // listens gets a result.
        if (!client || !client->client) {
            sender.done_err("нет клиента сервиса");
            return;
        }
        const auto server = ops::layouts::JobServer::of_client(*client->client);
        run_album_template_job(server, std::move(body), order.folder, sender, token);
    };
}

}  // namespace kev::desktop::templates
