#include "ops/retouch/ai_download.h"

#include <set>

#include <fmt/format.h>

#include "ops/engine/order_folder.h"
#include "ops/engine/order_lock.h"
#include "ops/engine/path_text.h"
#include "ops/files/frame_standing.h"
#include "ops/files/placement_record.h"
#include "ops/retouch/counted_texts.h"
#include "ops/retouch/protocol.h"
#include "ops/retouch/result_file.h"
#include "ops/retouch/result_journal.h"
#include "util/file_io.h"
#include "util/json.h"
#include "util/real_folder.h"

namespace kev::ops::retouch {

using nlohmann::json;

namespace {

// A file server that answered with an error status is named by it: it is not "нет связи".
// An expired file keeps the user's text of 404.
std::string file_server_error_text(const Error& e) {
    std::optional<std::uint16_t> status = api::download_error_status(e);
    if (const auto& api = e.api_error(); api && api->kind == ApiError::Kind::Http) {
        status = api->status;
    }
    if (status && *status != 404) {
        return fmt::format("файловый сервер ответил {}", *status);
    }
    return api::user_error_text(e);
}

std::string photo_id_text(const json& item) {
    if (!item.is_object()) {
        return {};
    }
    auto it = item.find("photo_id");
    if (it == item.end()) {
        return {};
    }
    if (it->is_string()) {
        return it->get<std::string>();
    }
    if (it->is_number()) {
        return kev::json::dump_compact(*it);
    }
    return {};
}

}  // namespace

Result<std::uint64_t> probe_jpg_ready(const api::ApiClient& client, std::uint64_t album_id) {
    auto reply = client.ai_ready_list(album_id);
    if (!reply) {
        return fail(std::move(reply).error());
    }
    return reply->is_array() ? static_cast<std::uint64_t>(reply->size()) : 0;
}

void download_ai_results(const api::ApiClient& client, const ActiveOrder& order,
                         const OpSender& sender) {
    const OrderPlace place(order.folder);  // the list and each photo may take long
    auto reply = client.ai_ready_list(order.album_id);
    if (!reply) {
        sender.done_err(fmt::format("Не удалось получить список обработанных файлов: {}",
                                    file_server_error_text(reply.error())));
        return;
    }
    if (!reply->is_array() || reply->empty()) {
        sender.done_ok();
        return;
    }
    const auto folder = order.folder / "album" / "jpg";
    if (const std::error_code ec = fileio::make_dirs_below(order.folder, folder)) {
        if (auto moved = place.moved(false)) {
            sender.done_err(std::move(*moved));
            return;
        }
        sender.done_err(
            fmt::format("Не удалось создать {}: {}", path_text(folder), fileio::os_error_text(ec)));
        return;
    }
    // Like a retouch run: the frames of an order in flight are not replaced under it.
    const auto lock = take_order_lock(order.folder, LOCK_DOWNLOAD);
    if (lock.busy()) {
        sender.done_err(order_busy_text(lock));
        return;
    }
    if (lock.held()) {
        remove_stray_frame_temporaries(order.folder);
    }
    const auto& list = *reply;
    const std::uint64_t total = list.size();
    sender.log(downloading_line(total));
    std::uint64_t examined = 0;
    std::uint64_t downloaded = 0;
    json consumed = json::array();
    const files::FrameRecords records(order.folder);
    std::set<std::string> placed_now;  // the names this download placed a photo under
    std::optional<std::string> moved;
    for (const auto& item : list) {
        ++examined;
        const std::string file_name = kev::json::text_member(item, "filename");
        const std::string original = kev::json::text_member(item, "original_name");
        const std::string photo_id = photo_id_text(item);
        if (file_name.empty() || !plain_file_name(original)) {
            continue;
        }
        // A photo fetched for an order folder gone meanwhile would have nowhere to go.
        if ((moved = place.moved(downloaded > 0))) {
            break;
        }
        auto bytes = client.download_ai_result(file_name);
        PlacingHooks noting;
        noting.before_place = [&folder, &original](std::uint64_t size, const std::string& sha) {
            files::append_placement_line(files::ai_placement_record_of(folder), original,
                                         {original, size, sha});
        };
        // Only a shot is a frame's original: a processed photo standing there (or the
        // studio's touch-up of one, or a file nothing tells from one) never goes into the
        // reserve as one. A shot a copy wrote under the name since (a reshoot), or the
        // studio's touch-up of that shot, is.
        const files::FrameVerdict standing = files::judge_frame(records, original);
        noting.earlier_photo = files::processed(standing.file) || placed_now.count(original) > 0;
        auto written = bytes ? write_result_frame(folder, original, *bytes, std::move(noting))
                             : Result<CommittedResult>(fail(std::move(bytes).error()));
        if (written) {
            placed_now.insert(original);
            ++downloaded;
            consumed.push_back(photo_id);
            for (const auto& earlier : written->earlier_moved_to) {
                sender.log(fmt::format("Заменён {}: прежний файл сохранён как album\\{}.", original,
                                       earlier));
            }
        } else {
            sender.log(fmt::format("Не скачано {}: {}", original,
                                   file_server_error_text(written.error())));
        }
        sender.progress(examined, total);
    }
    if (!consumed.empty()) {
        auto ack = client.confirm_ai_results_taken(consumed);
        if (!ack) {
            sender.log(fmt::format("Сервер не подтвердил удаление: {}",
                                   file_server_error_text(ack.error())));
        }
    }
    if (moved) {
        sender.done_err(std::move(*moved));
        return;
    }
    sender.done_ok(fmt::format("Скачано обработанных фото: {} в album\\jpg.", downloaded));
}

}  // namespace kev::ops::retouch
