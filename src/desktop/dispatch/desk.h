// Plugs the command dispatch, the order choice and activation, the availability rules and
// self-update into the shell's hooks. Called once at desktop start-up, after the client and
// the command model exist and before the main window's callbacks are installed.
#pragma once

#include "desktop/dispatch/desk_state.h"

namespace kev::desktop {

struct ShellContext;

DeskOptions default_desk_options();

// Sets ctx.hooks (run_command, choose_order_folder, new_order, check_updates,
// check_updates_at_startup, activate_order, apply_command_availability, rights_recheck) and
// returns the shared state they hold.
DeskPtr install_desk(ShellContext& ctx, DeskOptions options = default_desk_options());

}  // namespace kev::desktop
