// The commands that run an operation on a worker thread (op and the teachers' catalog
// commands), and the image conversion webp2jpg.
#pragma once

#include "cli/command_context.h"

namespace kev::cli {

CliResult cmd_op(CommandContext& ctx);
CliResult cmd_catalog_restore(CommandContext& ctx);
CliResult cmd_catalog_sync(CommandContext& ctx);
CliResult cmd_catalog_refill(CommandContext& ctx);
CliResult cmd_webp2jpg(CommandContext& ctx);

}  // namespace kev::cli
