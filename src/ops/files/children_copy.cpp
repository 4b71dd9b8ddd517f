/*
 * Asks the service for an order's copy list, copies the listed files and reports the counts. The
 * steps share one OrderPlace, taken before the request, and one CopyRun, whose edits and earlier
 * copies feed the closing message. An early exit skips all later steps.
 */
#include "ops/files/children_copy.h"

#include <fmt/format.h>

#include "ops/files/copy_helpers.h"
#include "ops/files/copy_steps.h"
#include "ops/files/earlier_copies.h"
#include "ops/files/processed_frames.h"
#include "ops/files/service_lists.h"
#include "ops/files/studio_edits.h"

namespace kev::ops::files {

namespace fs = std::filesystem;

void copy_children_photos(api::ApiClient& client, const ActiveOrder& order,
                          const OpSender& sender) {
    const OrderPlace place(order.folder);  // the list may take long: the order can move meanwhile
    auto reply = client.get_order_list(order.album_id, "copyfiles");
    if (!reply) {
        sender.done_err(fmt::format("copyfiles: {}", reply.error().full()));
        return;
    }
    if (!reply->is_array()) {
        sender.done_ok("Сервер не вернул список копирования (пусто?).");
        return;
    }
    // This must come before the folders are created. The false picks the wording for a step that
    // has done nothing yet.
    if (auto moved = place.moved(false)) {
        sender.done_err(std::move(*moved));
        return;
    }
    CopyRun run(order.folder, place, reply->size(), sender);
    create_album_raw_folders(run, order.folder);
    const CopyCounts counts = copy_listed_files(
        order.folder, *reply,
        [&order](const nlohmann::json& item, const std::string&) {
            // An entry without a text path keeps the order folder itself as its base.
            EntryBase base{order.folder, {}};
            if (const std::string* path = text_member(item, "path")) {
                base.folder = join_server_path(order.folder, *path);
            }
            return base;
        },
        20, sender, run);
    // No Done is sent on this return, so the helper has to have sent it before it answers true.
    if (ended_as_moved(run, sender))
        return;
    // Kept frames are added in, so the check sees them as well as the new copies.
    if (auto error = nothing_written_error(
            run, counts.copied + counts.kept,
            fmt::format("Файлов скопировано — 0, отсутствующих источников — {}.",
                        counts.missing))) {
        sender.done_err(*error);
        return;
    }
    sender.done_ok(fmt::format(
        "Копирование завершено: файлов скопировано — {}, отсутствующих источников — {}.\n{}{}RAW "
        "лежат в album\\cr3",
        counts.copied, counts.missing, kept_frames_line(counts.kept),
        edited_files_line(run.edits) + earlier_copies_line(run.earlier)));
}

void op_task_copy_children(api::SharedApiClient client, ActiveOrder order, OpSender sender) {
    // copy_children_photos takes no lock itself, so the lock must be taken here, before the shared
    // client is used.
    std::lock_guard lock(client->mutex);
    copy_children_photos(*client->client, order, sender);
}

}  // namespace kev::ops::files
