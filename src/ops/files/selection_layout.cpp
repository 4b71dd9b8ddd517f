#include "ops/files/selection_layout.h"

#include <fmt/format.h>

#include "ops/files/copy_helpers.h"
#include "ops/files/copy_steps.h"
#include "ops/files/local_files.h"
#include "ops/files/service_lists.h"
#include "util/base64.h"
#include "util/file_io.h"

namespace kev::ops::files {

namespace fs = std::filesystem;

namespace {

bool nonempty_array(const nlohmann::json& reply, const char* key) {
    auto it = reply.find(key);
    return it != reply.end() && it->is_array() && !it->empty();
}

Status write_inside(const fs::path& order_folder, const fs::path& target, std::string_view bytes) {
    auto real = write_target_inside(order_folder, target);
    if (!real) {
        return fail(real.error());
    }
    return fileio::write_file_atomic(*real, bytes);
}

void make_folders(const fs::path& order_folder, const nlohmann::json& reply) {
    auto it = reply.find("mkdir");
    if (it == reply.end() || !it->is_array()) {
        return;
    }
    for (const auto& item : *it) {
        if (!item.is_string()) {
            continue;
        }
        if (auto dir = join_server_path(order_folder, item.get_ref<const std::string&>())) {
            create_dirs_inside(order_folder, *dir);
        }
    }
}

std::uint64_t write_mounts(const fs::path& order_folder, const nlohmann::json& reply,
                           const OpSender& sender) {
    std::uint64_t mounts = 0;
    auto it = reply.find("mount");
    if (it == reply.end() || !it->is_object()) {
        return mounts;
    }
    // nlohmann keeps object members in byte order of their names.
    for (const auto& [name, content] : it->items()) {
        if (!content.is_string()) {
            continue;
        }
        auto path = join_server_path(order_folder, name);
        if (!path) {
            sender.log(fmt::format("Не записан {}: {}", name, "путь вне папки заказа"));
            continue;
        }
        create_dirs_inside(order_folder, path->parent_path());
        Status written = write_inside(order_folder, *path, content.get_ref<const std::string&>());
        if (!written) {
            sender.log(fmt::format("Не записан {}: {}", path->string(), written.error().full()));
            continue;
        }
        ++mounts;
    }
    return mounts;
}

void write_summary(const fs::path& order_folder, const nlohmann::json& reply,
                   const OpSender& sender) {
    auto it = reply.find("xlsx");
    if (it == reply.end() || !it->is_string()) {
        return;
    }
    // A text that does not decode, or decodes to nothing, must not replace a good workbook.
    auto bytes = base64::decode(it->get_ref<const std::string&>());
    if (!bytes || bytes->empty()) {
        return;
    }
    Status written = write_inside(order_folder, order_folder / "сводная.xlsx", *bytes);
    if (!written) {
        sender.log(fmt::format("Не записан сводный файл: {}", written.error().full()));
    }
}

}  // namespace

void copysort_layout(api::ApiClient& client, const ActiveOrder& order, const OpSender& sender) {
    auto reply = client.get_order_list(order.album_id, "copysort");
    if (!reply) {
        sender.done_err(fmt::format("copysort: {}", reply.error().full()));
        return;
    }
    const nlohmann::json& layout = *reply;
    if (!layout.is_object() ||
        (!nonempty_array(layout, "mkdir") && !nonempty_array(layout, "photos"))) {
        sender.done_err("Сервер не вернул раскладку (ошибка?). Проверьте, что выбор завершён.");
        return;
    }
    make_folders(order.folder, layout);
    const std::uint64_t mounts = write_mounts(order.folder, layout, sender);
    write_summary(order.folder, layout, sender);

    static const nlohmann::json NO_PHOTOS = nlohmann::json::array();
    auto photos_it = layout.find("photos");
    const nlohmann::json& photos =
        (photos_it != layout.end() && photos_it->is_array()) ? *photos_it : NO_PHOTOS;
    const CopyCounts counts = copy_listed_files(
        order.folder, photos,
        [&order](const nlohmann::json&, const std::string&) {
            return EntryBase{order.folder, {}};
        },
        1, sender, RepeatedTarget::FilesWritten);
    // The layout takes its photos from album\jpg: with none copied the albums have nothing to
    // build from, and a success would send the studio on to steps that then fail.
    if (counts.copied == 0) {
        sender.done_err(fmt::format(
            "Ничего не разложено: в album\\fiolist не скопировано ни одного фото (mount.json — "
            "{}, отсутствующих — {}). Фото для раскладки берутся из album\\jpg: сначала "
            "выполните «Фото детей» и «AI Ретушь» (фото должны быть загружены на сервер), затем "
            "снова «Выбранные фотографии».",
            mounts, counts.missing));
        return;
    }
    sender.done_ok(fmt::format(
        "Раскладка готова: фото — {}, mount.json — {}, отсутствующих — {}.\nФото лежат в "
        "album\\fiolist",
        counts.copied, mounts, counts.missing));
}

}  // namespace kev::ops::files
