#include "cli/run_cli_op.h"

#include <fmt/format.h>

#include "ops/registry/operations.h"

namespace kev::cli {

void run_cli_op(CliOpRequest request) {
    const ops::OpRegistry& registry = ops::operations();
    const ops::OpRow* row = registry.find(request.word);
    if (row == nullptr || row->front != ops::OpFront::CliOp) {
        request.sender.done_err(fmt::format("Неизвестная op-команда «{}».", request.word));
        return;
    }
    ops::OpContext ctx{*request.client, request.order,         request.sender,
                       request.arg,     request.cat_sotr_path, request.base_dir};
    registry.run(request.word, ctx);
    // The request goes out of scope here: the client first, the sender last.
}

}  // namespace kev::cli
