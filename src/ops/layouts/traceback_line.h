// The line of a Python traceback that says what went wrong.
#pragma once

#include <string>
#include <string_view>

namespace kev::ops::layouts {

// In output that holds a traceback: the exception line of its last "Traceback", the line right
// after its indented frames (so a chained exception gives the one that ended the script, and a
// SyntaxError's source line and marker count as frames). The "Traceback" line itself when no
// frames, or no exception line, follow it. Empty when the output holds no traceback. A CR
// before a line's LF is not part of the line.
std::string traceback_error_line(std::string_view output);

}  // namespace kev::ops::layouts
