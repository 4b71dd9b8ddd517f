// A confirmed send runs as a background batch: no busy flag, no progress window, no queue;
// its lines reach the log with the order's label and its status the `retouch` row.
#include <fmt/format.h>

#include "desktop/retouch/background_job.h"
#include "desktop/retouch/retouch_glue.h"
#include "desktop/shell/qml_window.h"
#include "desktop/shell/shell_context.h"
#include "ops/engine/order_folder.h"
#include "ops/retouch/frames.h"
#include "ops/retouch/rights.h"
#include "ops/retouch/run.h"

namespace kev::desktop::retouch {

using shell::append_log;
using shell::set_command_status;
using shell::ShellContext;
using shell::spawn_worker;

bool start_retouch_batch(ShellContext& ctx, const RetouchDeskPtr& rd, const ops::ActiveOrder& order,
                         nlohmann::json chain, const std::filesystem::path& base_dir,
                         std::uint64_t frames) {
    if (ops::retouch::running_jobs_contains(order.album_id)) {
        set_command_status(ctx, "retouch", "уже выполняется по этому заказу — дождитесь окончания");
        append_log(ctx, "Ретушь по этому заказу уже выполняется — дождитесь окончания.");
        return false;
    }
    set_command_status(ctx, "retouch", RETOUCH_ROW_RUNNING);
    const std::string label = fmt::format("[заказ {}]", order.album_id);
    auto channel = ops::make_op_channel();
    api::SharedApiClient client = ctx.client;
    spawn_worker([sender = std::move(channel.sender), base_dir, chain = std::move(chain), order,
                  client, frames, timings = rd->options.timings]() mutable {
        {
            std::lock_guard lock(client->mutex);
            // The order may have moved while the send was confirmed or the batch waited for the
            // client: refused in the words of every step, as the window's own check does.
            if (auto moved = ops::order_folder_moved_text(order.folder)) {
                sender.done_err(std::move(*moved));
            } else if (ops::retouch::check_retouch_rights(*client->client, order.album_id, frames)
                           .session_ended) {
                // The retouching service charges without asking the site: a session that ended
                // while this batch waited for the client must not send.
                sender.done_err(
                    fmt::format("AI Ретушь не отправлена: {}", ApiError::unauthorized().display()));
            } else {
                client->held_by_retouch = true;
                ops::retouch::run_retouch_op(*client->client, order, chain, base_dir, sender,
                                             timings);
                client->held_by_retouch = false;
            }
        }
        sender.reset();
    });
    poll_background_job(
        ctx, std::move(channel.receiver),
        BackgroundJobPoller{label, std::string("retouch"), nullptr, true, order.album_id},
        rd->options.poll_ms, rd->options.balloon);
    return true;
}

}  // namespace kev::desktop::retouch
