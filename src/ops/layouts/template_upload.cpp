/*
 * Reads the whole template into memory, uploads it under its file name and reports the result
 * through the sender. Each failure returns right after its error message, so a run reports exactly
 * one outcome.
 */
#include "ops/layouts/template_upload.h"

#include <string>

#include <fmt/format.h>

#include "util/file_io.h"
#include "util/text.h"

namespace kev::ops::layouts {

void op_task_upload_template(const api::ApiClient& client,
                             const std::filesystem::path& template_path, const ActiveOrder& order,
                             const OpSender& sender) {
    auto bytes = fileio::read_file(template_path);
    if (!bytes) {
        sender.done_err(fmt::format("Не удалось прочитать файл: {}", bytes.error().top()));
        return;
    }
    const std::string file_name =
        template_path.has_filename() ? text::name_utf8(template_path.filename()) : std::string();
    auto reply = client.upload_template(order.album_id, *bytes, file_name);
    if (!reply) {
        sender.done_err(fmt::format("Загрузка шаблона: {}", api::user_error_text(reply.error())));
        return;
    }
    // Stays "ok" unless the reply is an object with a string note. The type is tested first
    // because get<std::string>() throws on any other JSON type.
    std::string note = "ok";
    if (reply->is_object()) {
        const auto it = reply->find("note");
        if (it != reply->end() && it->is_string())
            note = it->get<std::string>();
    }
    sender.done_ok(
        fmt::format("Шаблон {} загружен в заказ {} ({}).", file_name, order.album_id, note));
}

}  // namespace kev::ops::layouts
