#include "desktop/templates/album_template_job.h"

namespace kev::desktop::templates {

void run_album_template_job(const nlohmann::json&, const std::filesystem::path&,
                            const ops::OpSender& sender, const std::optional<std::string>&) {
    // The job runner is not in this build yet; the command stays disabled meanwhile.
    sender.done_err("сервер генерации шаблонов ещё не подключён в этой сборке");
}

bool album_template_job_available() {
    return false;
}

ops::OpTask op_task_album_template(nlohmann::json body, std::optional<std::string> token) {
    return [body = std::move(body), token = std::move(token)](
               api::SharedApiClient, ops::ActiveOrder order, ops::OpSender sender) {
        run_album_template_job(body, order.folder, sender, token);
    };
}

}  // namespace kev::desktop::templates
