/*
 * Asks the service for the order's teacher list and has copy_listed_files copy the entries, from
 * the order's own folder or from that of a sibling order named by an entry's aid. The order's
 * place is taken before the request and checked after it and again after the copying, so an order
 * moved meanwhile does not end in a normal count.
 */
#include "ops/files/teacher_copy.h"

#include <fmt/format.h>

#include "ops/files/copy_helpers.h"
#include "ops/files/copy_steps.h"
#include "ops/files/earlier_copies.h"
#include "ops/files/processed_frames.h"
#include "ops/files/service_lists.h"
#include "ops/files/sibling_orders.h"
#include "ops/files/studio_edits.h"

namespace kev::ops::files {

namespace fs = std::filesystem;

void copy_teacher_photos(api::ApiClient& client, const ActiveOrder& order, const OpSender& sender) {
    const OrderPlace place(order.folder);  // the list may take long: the order can move meanwhile
    auto reply = client.get_order_list(order.album_id, "copyfilessotr");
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
    // Checked before the run creates folders, which could otherwise appear anew at the order's old
    // path.
    if (auto moved = place.moved(false)) {
        sender.done_err(std::move(*moved));
        return;
    }
    CopyRun run(order.folder, place, reply->size(), sender);
    create_album_raw_folders(run, order.folder);

    std::optional<SiblingOrders> siblings;  // built at the first entry that needs it
    const CopyCounts counts = copy_listed_files(
        order.folder, *reply,
        [&order, &siblings](const nlohmann::json& item, const std::string& src) {
            EntryBase base{order.folder, {}};
            auto aid_it = item.find("aid");
            // An aid that is absent or gives no number leaves the entry with this order's folder,
            // just as this order's own number does.
            const auto aid = aid_it != item.end() ? album_id_value_number(*aid_it) : std::nullopt;
            if (aid && *aid != order.album_id) {
                if (!siblings) {
                    // Kept for later entries: the index is built once at most, and not at all when
                    // no entry names another order.
                    siblings = index_sibling_orders(order.folder);
                }
                auto found = siblings->find(*aid);
                if (found == siblings->end()) {
                    base.skip_line = fmt::format(
                        "Каталог заказа {} не найден рядом с активным — пропускаю {}", *aid, src);
                } else {
                    base.folder = found->second;
                }
            }
            return base;
        },
        1, sender, run);
    // Comes before the totals, which could count files as missing only because the folder went
    // away.
    if (ended_as_moved(run, sender))
        return;
    // Kept frames are added in: a run that copied 0 and kept 3 passes 3 here, not 0.
    if (auto error =
            nothing_written_error(run, counts.copied + counts.kept,
                                  fmt::format("Файлов — 0, отсутствующих — {}.", counts.missing))) {
        sender.done_err(*error);
        return;
    }
    sender.done_ok(fmt::format(
        "Копирование завершено: файлов — {}, отсутствующих — {}.\n{}{}RAW учителей лежат в "
        "album\\cr3",
        counts.copied, counts.missing, kept_frames_line(counts.kept),
        edited_files_line(run.edits) + earlier_copies_line(run.earlier)));
}

}  // namespace kev::ops::files
