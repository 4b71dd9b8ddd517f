#include "ops/files/children_copy.h"

#include <fmt/format.h>

#include "ops/files/copy_helpers.h"
#include "ops/files/copy_steps.h"
#include "ops/files/service_lists.h"

namespace kev::ops {

namespace fs = std::filesystem;

void copy_children_photos(api::ApiClient& client, const ActiveOrder& order,
                          const OpSender& sender) {
    auto reply = files::get_order_list(client, order.album_id, "copyfiles");
    if (!reply) {
        sender.done_err(fmt::format("copyfiles: {}", reply.error().full()));
        return;
    }
    if (!reply->is_array()) {
        sender.done_ok("Сервер не вернул список копирования (пусто?).");
        return;
    }
    const std::uint64_t n = reply->size();
    sender.progress(0, n);
    files::create_album_raw_folders(order.folder);

    std::uint64_t copied = 0;
    std::uint64_t missing = 0;
    std::uint64_t i = 0;
    for (const auto& item : *reply) {
        ++i;
        const std::string* src = files::nonempty_text_member(item, "src");
        const std::string* dst = files::nonempty_text_member(item, "dst");
        if (src == nullptr || dst == nullptr) {
            continue;
        }
        std::optional<fs::path> base = order.folder;
        if (const std::string* path = files::text_member(item, "path")) {
            base = join_server_path(order.folder, *path);
        }
        const auto source = base ? join_server_path(*base, *src) : std::nullopt;
        const auto sources = source ? expand_source_glob(*source) : std::vector<fs::path>{};
        if (sources.empty()) {
            ++missing;
            sender.log(fmt::format("Нет файла-источника (пропускаем): {}",
                                   source ? source->string() : *src));
            continue;
        }
        const auto destination = files::place_destination(order.folder, *dst);
        if (!destination) {
            files::log_refused_destination(sender, source->string(), *dst);
        } else {
            copied += files::copy_sources(order.folder, sources, *destination, sender);
        }
        if (i == n || i % 20 == 0) {
            sender.progress(i, n);
        }
    }
    sender.done_ok(fmt::format(
        "Копирование завершено: файлов скопировано — {}, отсутствующих источников — {}.\nRAW "
        "лежат в album\\cr3",
        copied, missing));
}

void op_task_copy_children(api::SharedApiClient client, ActiveOrder order, OpSender sender) {
    std::lock_guard lock(client->mutex);
    copy_children_photos(*client->client, order, sender);
}

}  // namespace kev::ops
