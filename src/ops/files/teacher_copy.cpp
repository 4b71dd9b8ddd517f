#include "ops/files/teacher_copy.h"

#include <fmt/format.h>

#include "ops/files/copy_helpers.h"
#include "ops/files/copy_steps.h"
#include "ops/files/service_lists.h"
#include "ops/files/sibling_orders.h"

namespace kev::ops {

namespace fs = std::filesystem;

void copy_teacher_photos(api::ApiClient& client, const ActiveOrder& order, const OpSender& sender) {
    auto reply = files::get_order_list(client, order.album_id, "copyfilessotr");
    if (!reply) {
        sender.done_err(fmt::format("copyfilessotr: {}", reply.error().full()));
        return;
    }
    if (!reply->is_array()) {
        sender.done_ok("Сервер не вернул список (пусто?).");
        return;
    }
    if (reply->empty()) {
        sender.done_ok("Учителя без фото: копировать нечего.");
        return;
    }
    const std::uint64_t n = reply->size();
    sender.progress(0, n);
    files::create_album_raw_folders(order.folder);

    std::optional<files::SiblingOrders> siblings;  // built at the first entry that needs it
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
        fs::path base = order.folder;
        auto aid_it = item.find("aid");
        const auto aid =
            aid_it != item.end() ? files::album_id_value_number(*aid_it) : std::nullopt;
        if (aid && *aid != order.album_id) {
            if (!siblings) {
                siblings = files::index_sibling_orders(order.folder);
            }
            auto found = siblings->find(*aid);
            if (found == siblings->end()) {
                ++missing;
                sender.log(fmt::format(
                    "Каталог заказа {} не найден рядом с активным — пропускаю {}", *aid, *src));
                continue;
            }
            base = found->second;
        }
        const auto source = join_server_path(base, *src);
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
        sender.progress(i, n);
    }
    sender.done_ok(fmt::format(
        "Копирование завершено: файлов — {}, отсутствующих — {}.\nRAW учителей лежат в album\\cr3",
        copied, missing));
}

}  // namespace kev::ops
