// The finishing commands of the command list: JPG export, upload of finished layouts, print
// kit, and the template upload with its file question. UI thread only.
#pragma once

#include <string_view>

#include "desktop/dispatch/desk_state.h"

namespace kev::desktop {

struct ShellContext;

bool is_finishing_command(std::string_view id);

// The command's first step for the active order: its confirmation (after the file question
// for upload_template), then its operation.
void run_finishing_command(ShellContext& ctx, const DeskPtr& desk, std::string_view id,
                           const ops::ActiveOrder& order);

}  // namespace kev::desktop
