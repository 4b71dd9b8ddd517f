/*
 * Fills the desk's table of window commands, mapping each command id to a function that opens its
 * dialog for the given order. Both build commands share one opener and differ only in the teachers
 * flag.
 */
#include "desktop/templates/command_windows.h"

#include "desktop/templates/album_template_glue.h"
#include "desktop/templates/build_options_glue.h"
#include "desktop/templates/vin_template_glue.h"

namespace kev::desktop::templates {

using shell::ShellContext;

// The two build ids must stay equal to the command_id values in the BuildMode constants, which the
// opener uses to look up the window's label.
void install_command_windows(shell::DeskState& desk) {
    desk.window_commands["tmpl_album"] = [](ShellContext& ctx, const ops::ActiveOrder& order) {
        open_album_template_dialog(ctx, order);
    };
    desk.window_commands["tmpl_vin"] = [](ShellContext& ctx, const ops::ActiveOrder& order) {
        open_vin_template_dialog(ctx, order);
    };
    desk.window_commands["build_vins"] = [](ShellContext& ctx, const ops::ActiveOrder& order) {
        open_build_options_dialog(ctx, order, false);
    };
    desk.window_commands["build_sotrvins"] = [](ShellContext& ctx, const ops::ActiveOrder& order) {
        open_build_options_dialog(ctx, order, true);
    };
}

}  // namespace kev::desktop::templates
