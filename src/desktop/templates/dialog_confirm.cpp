#include "desktop/templates/dialog_confirm.h"

#include <memory>
#include <utility>

#include <fmt/format.h>

namespace kev::desktop::templates {

void confirm_then_start(ShellContext& ctx, ops::ActiveOrder order, const std::string& title,
                        const std::string& text, ops::OpTask task) {
    auto held = std::make_shared<ops::OpTask>(std::move(task));
    ShellWeak weak = ctx.weak_from_this();
    ConfirmRequest request;
    request.title = title;
    request.text = text;
    request.on_answer = [weak, held, order = std::move(order), title](bool ok) {
        auto c = weak.lock();
        if (!c || live_main(*c) == nullptr) {
            return;
        }
        if (!ok) {
            append_log(*c, fmt::format("⛏ «{}»: отменено пользователем.", title));
            return;
        }
        if (!*held) {
            return;  // the operation starts once
        }
        ops::OpTask once = std::move(*held);
        *held = nullptr;
        start_operation(*c, order, title, false, std::move(once));
    };
    open_confirm_dialog(ctx, std::move(request));
}

}  // namespace kev::desktop::templates
