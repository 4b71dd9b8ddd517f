/*
 * Maps four command ids to operations on the active order. A command passes through its
 * confirmation texts and then confirm_and_run, which receives the operation as a task. The three
 * tasks that talk to the server hold the shared client's mutex while they work; the print kit uses
 * only the order folder. The template upload differs in asking for a file before the confirmation.
 */
#include "desktop/dispatch/finishing_commands.h"

#include <mutex>

#include "desktop/dispatch/command_dispatch.h"
#include "desktop/shell_context.h"
#include "ops/layouts/jpg_export.h"
#include "ops/layouts/layout_upload.h"
#include "ops/layouts/print_kit.h"
#include "ops/layouts/template_upload.h"

namespace kev::desktop {

namespace {

// Joins the confirmation texts of a command to its task. The argument goes into the text lookup
// only, so a task that needs the same value must capture it itself, as the template upload does
// with its path.
void confirm_then(ShellContext& ctx, const DeskPtr& desk, std::string_view id,
                  const ops::ActiveOrder& order, ops::OpTask task,
                  const std::string& argument = {}) {
    const auto texts = confirm_texts(id, argument);
    // An id without confirmation texts ends here: the task is dropped and nothing is started.
    if (!texts)
        return;
    confirm_and_run(ctx, desk, order, texts->title, texts->text, std::move(task),
                    id == "export_jpg");
}

}  // namespace

bool is_finishing_command(std::string_view id) {
    return id == "export_jpg" || id == "upload_layouts" || id == "prepare_print" ||
           id == "upload_template";
}

void run_finishing_command(ShellContext& ctx, const DeskPtr& desk, std::string_view id,
                           const ops::ActiveOrder& order) {
    if (id == "export_jpg") {
        // Copied so that the task owns its path and does not refer back to ctx, which belongs to
        // the UI side, when it runs.
        const std::filesystem::path base = ctx.base_folder;
        confirm_then(ctx, desk, id, order,
                     [base](api::SharedApiClient client, ops::ActiveOrder o, ops::OpSender sender) {
                         // Held until the export returns, so other tasks that lock this client
                         // wait for the whole export.
                         std::lock_guard lock(client->mutex);
                         ops::layouts::export_layouts_to_jpg(*client->client, o.folder, base,
                                                             sender);
                     });
    } else if (id == "upload_layouts") {
        confirm_then(ctx, desk, id, order,
                     [](api::SharedApiClient client, ops::ActiveOrder o, ops::OpSender sender) {
                         std::lock_guard lock(client->mutex);
                         ops::layouts::upload_finished_layouts(*client->client, o, sender);
                     });
    } else if (id == "prepare_print") {
        // Local files only: the kit never waits for the client.
        confirm_then(ctx, desk, id, order,
                     [](api::SharedApiClient, ops::ActiveOrder o, ops::OpSender sender) {
                         ops::layouts::make_print_kit(o.folder, sender);
                     });
    } else if (id == "upload_template") {
        // With no live main window the picker gets a null parent.
        MainWindowView* main = live_main(ctx);
        const auto file = desk->options.pickers.file(main != nullptr ? main->window() : nullptr,
                                                     "Шаблон альбома для загрузки в заказ",
                                                     "Scribus-шаблон", "sla");
        // Cancelling the picker leaves a log line and stops before the confirmation is shown.
        if (!file) {
            append_log(ctx, "Загрузка шаблона отменена: файл не выбран (Esc).");
            return;
        }
        const std::filesystem::path chosen = *file;
        confirm_then(
            ctx, desk, id, order,
            [chosen](api::SharedApiClient client, ops::ActiveOrder o, ops::OpSender sender) {
                std::lock_guard lock(client->mutex);
                ops::layouts::op_task_upload_template(*client->client, chosen, o, sender);
            },
            chosen.string());
    }
}

}  // namespace kev::desktop
