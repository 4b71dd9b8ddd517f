// The diagnostic log kevrolin-debug.log in the base folder: what the operations log leaves out
// (odd answers of the retouching service, originals put back quietly).
#pragma once

#include <string>

namespace kev::ops::retouch {

// One line "%Y-%m-%d %H:%M:%S {text}" in BASE_DIR/kevrolin-debug.log; nothing while
// BASE_DIR is unset; failures are ignored.
void append_debug_log(const std::string& text);

}  // namespace kev::ops::retouch
