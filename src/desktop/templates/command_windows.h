// The commands whose first step is a dialog of this folder: the album and vignette template
// dialogs and the build options dialog in its two modes. UI thread only.
#pragma once

#include <string_view>

#include "desktop/shell/shell_context.h"
#include "ops/engine/active_order.h"

namespace kev::desktop::templates {

// True for a command id that opens one of these dialogs.
bool opens_window(std::string_view id);

// Opens the command's dialog for the active order; false for another id.
bool open_command_window(shell::ShellContext& ctx, std::string_view id,
                         const ops::ActiveOrder& order);

}  // namespace kev::desktop::templates
