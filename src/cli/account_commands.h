// The account and order commands, run on the main thread.
#pragma once

#include "cli/command_context.h"

namespace kev::cli {

CliResult cmd_login(CommandContext& ctx);
CliResult cmd_logout(CommandContext& ctx);
CliResult cmd_status(CommandContext& ctx);
CliResult cmd_albums(CommandContext& ctx);
CliResult cmd_init(CommandContext& ctx);
CliResult cmd_activate(CommandContext& ctx);
CliResult cmd_api(CommandContext& ctx);
CliResult cmd_codes(CommandContext& ctx);

}  // namespace kev::cli
