// The command line's `op`: runs the operation registry's row of a word on the worker thread.
// Everything it has to say goes out as OpMessages on the request's sender, ending with one
// Done.
#pragma once

#include "cli/cli_op_request.h"

namespace kev::cli {

void run_cli_op(CliOpRequest request);

}  // namespace kev::cli
