#include "desktop/templates/dialog_confirm.h"

#include <memory>
#include <utility>

#include "ops/engine/order_folder.h"

namespace kev::desktop::templates {

using shell::answer_or_log_cancel;
using shell::ConfirmRequest;
using shell::open_confirm_dialog;
using shell::ShellContext;
using shell::start_operation;

void confirm_then_start(ShellContext& ctx, ops::ActiveOrder order, const std::string& title,
                        const std::string& text, ops::OpTask task) {
    auto held = std::make_shared<ops::OpTask>(std::move(task));
    ConfirmRequest request;
    request.title = title;
    request.text = text;
    request.on_answer = answer_or_log_cancel(
        ctx.weak_from_this(), title, [held, order = std::move(order), title](ShellContext& c) {
            if (!*held) {
                return;  // the operation starts once
            }
            ops::OpTask once = std::move(*held);
            *held = nullptr;
            // The dialog may have stood open while the order folder was renamed or moved: the
            // job would make the folder again, empty, at the old path.
            if (auto moved = ops::order_folder_moved_text(order.folder)) {
                shell::append_log(c, "ОШИБКА: " + *moved);
                return;
            }
            start_operation(c, order, title, false, std::move(once));
        });
    open_confirm_dialog(ctx, std::move(request));
}

}  // namespace kev::desktop::templates
