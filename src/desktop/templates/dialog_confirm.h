// The last step of a dialog-driven request: the confirm dialog with the request's title and
// text; "Выполнить" starts the operation once, on the order bound when the dialog opened,
// and "Отмена" (or the frame) logs "⛏ «{title}»: отменено пользователем.". UI thread only.
#pragma once

#include <string>

#include "desktop/shell/shell_context.h"
#include "ops/engine/active_order.h"
#include "ops/engine/op_task.h"

namespace kev::desktop::templates {

void confirm_then_start(shell::ShellContext& ctx, ops::ActiveOrder order, const std::string& title,
                        const std::string& text, ops::OpTask task);

}  // namespace kev::desktop::templates
