#include "ops/layouts/traceback_line.h"

namespace kev::ops::layouts {

namespace {

// The line that starts at `from`, without its line end.
std::string_view line_at(std::string_view text, std::size_t from) {
    std::string_view line = text.substr(from, text.find('\n', from) - from);
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return line;
}

}  // namespace

std::string traceback_error_line(std::string_view output) {
    const std::size_t start = output.rfind("Traceback");
    if (start == std::string_view::npos)
        return {};
    const std::string_view head = line_at(output, start);
    // The frames are indented; the exception line is the first line after them. Without
    // frames the "Traceback" line was some other text, and what follows it is not its cause.
    bool frames = false;
    for (std::size_t at = output.find('\n', start); at != std::string_view::npos;
         at = output.find('\n', at + 1)) {
        const std::string_view line = line_at(output, at + 1);
        if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
            frames = true;
            continue;
        }
        if (frames && !line.empty())
            return std::string(line);
        break;
    }
    return std::string(head);
}

}  // namespace kev::ops::layouts
