// Reads a secret from standard input without showing it: on a terminal the echo is off
// while the line is typed; from a pipe one line is read.
#pragma once

#include <string>
#include <string_view>

#include "util/result.h"

namespace kev::cli {

// The prompt goes to standard error, and only when standard input is a terminal.
Result<std::string> read_secret_line(std::string_view prompt);

}  // namespace kev::cli
