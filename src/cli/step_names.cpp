/*
 * Finds the step name for a command line in the operation registry and words an error with it.
 * After "op" the second argument is the key, otherwise the command word is.
 */
#include "cli/step_names.h"

#include "ops/registry/operations.h"
#include "util/shown_text.h"

namespace kev::cli {

std::string_view step_name(const std::vector<std::string>& arguments) {
    if (arguments.empty())
        return {};
    const ops::OpRegistry& registry = ops::operations();
    if (arguments[0] == "op") {
        if (arguments.size() < 2)
            return {};
        const ops::OpRow* row = registry.find(arguments[1]);
        // A row of another front counts as unknown, just as run_cli_op refuses it.
        return row != nullptr && row->front == ops::OpFront::CliOp ? row->step : std::string_view{};
    }
    const ops::OpRow* row = registry.find_cli_command(arguments[0]);
    return row != nullptr ? row->step : std::string_view{};
}

std::string cli_error_text(const std::vector<std::string>& arguments, std::string_view error) {
    return text::step_error_text(step_name(arguments), error);
}

}  // namespace kev::cli
