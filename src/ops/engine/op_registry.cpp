#include "ops/engine/op_registry.h"

#include <fmt/format.h>

namespace kev::ops {

const OpRow* OpRegistry::find(std::string_view word) const {
    for (const OpRow& row : rows_) {
        if (row.word == word)
            return &row;
    }
    return nullptr;
}

bool OpRegistry::built(std::string_view word) const {
    const OpRow* row = find(word);
    return row != nullptr && row->body != nullptr;
}

std::vector<std::string> OpRegistry::cli_words() const {
    std::vector<std::string> out;
    for (const OpRow& row : rows_) {
        if (row.cli)
            out.emplace_back(row.word);
    }
    return out;
}

void OpRegistry::run(std::string_view word, OpContext& ctx) const {
    const OpRow* row = find(word);
    if (row == nullptr || row->body == nullptr) {
        ctx.sender.done_err(op_unavailable_text(word));
        return;
    }
    row->body(ctx);
}

std::string op_unavailable_text(std::string_view word) {
    return fmt::format("Команда «{}» в этой версии ещё не доступна.", word);
}

}  // namespace kev::ops
