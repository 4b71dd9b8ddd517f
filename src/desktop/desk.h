// Wires the desktop's areas into the shell: the command dispatch and its availability rules,
// the order choice and activation, and self-update. Called once at desktop start-up, after
// the client and the command model exist and before the main window's callbacks are
// installed. The only file that knows every area.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "desktop/retouch/retouch_glue.h"
#include "desktop/shell/desk_state.h"
#include "desktop/update/update_controller.h"

class QWindow;

namespace kev::desktop {

namespace shell {
struct ShellContext;
}  // namespace shell

struct DeskOptions : shell::DeskAreaOptions {
    // Empty location: taken from the client's settings as they stand when each check or
    // download starts.
    update::UpdateSource update_source;
    update::UpdateTimings update_timings;
    update::UpdateHooks update_overrides;  // own_pid and start_script for tests
    retouch::RetouchGlueOptions retouch;
};

// Native folder picker: the title, the parent window, no filters, opening in start (home
// when start is empty or gone).
std::optional<std::filesystem::path> native_folder_dialog(QWindow* parent,
                                                          const std::string& title,
                                                          const std::filesystem::path& start);
// Native file-open picker over the parent window with one filter, opening in start.
std::optional<std::filesystem::path> native_file_dialog(QWindow* parent, const std::string& title,
                                                        const std::filesystem::path& start,
                                                        const std::string& filter_name,
                                                        const std::string& extension);

DeskOptions default_desk_options();

// Sets ctx.hooks (run_command, choose_order_folder, new_order, check_updates,
// check_updates_at_startup, activate_order, apply_command_availability, rights_recheck) and
// returns the shared state they hold.
shell::DeskPtr install_desk(shell::ShellContext& ctx, DeskOptions options = default_desk_options());

// install_desk with the default options, as start-up calls it.
void install_default_desk(shell::ShellContext& ctx);

}  // namespace kev::desktop
