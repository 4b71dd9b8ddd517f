/*
 * Looks operations up in a table of rows and starts the one a word names. Lookups by an
 * operation's word go through find; run adds the checks that must pass before a body starts, and
 * desktop_task puts the same checks into a closure for a worker thread. The only state is a view
 * of the table, so the row pointers handed out are good for as long as the table lives.
 */
#include "ops/engine/op_registry.h"

#include <mutex>

#include <fmt/format.h>

#include "ops/engine/order_folder.h"

namespace kev::ops {

const OpRow* OpRegistry::find(std::string_view word) const {
    for (const OpRow& row : rows_) {
        // The first match wins, so find never returns a later row with the same word.
        if (row.word == word)
            return &row;
    }
    return nullptr;
}

bool OpRegistry::built(std::string_view word) const {
    const OpRow* row = find(word);
    return row != nullptr && (row->body != nullptr || row->window);
}

std::vector<std::string> OpRegistry::cli_words() const {
    std::vector<std::string> out;
    for (const OpRow& row : rows_) {
        if (row.front == OpFront::CliOp)
            out.emplace_back(row.word);
    }
    return out;
}

const OpRow* OpRegistry::find_cli_command(std::string_view command) const {
    for (const OpRow& row : rows_) {
        if (row.front == OpFront::CliCommand && row.cli_command == command)
            return &row;
    }
    return nullptr;
}

std::string_view OpRegistry::step(std::string_view word) const {
    const OpRow* row = find(word);
    return row != nullptr ? row->step : std::string_view{};
}

void OpRegistry::run(std::string_view word, OpContext& ctx) const {
    const OpRow* row = find(word);
    // A row that has only a window or a desktop task of its own ends here too, since neither gives
    // run a body.
    if (row == nullptr || row->body == nullptr) {
        ctx.sender.done_err(op_unavailable_text(word));
        return;
    }
    if (auto refused = refusal_before_run(word, ctx.order)) {
        ctx.sender.done_err(std::move(*refused));
        return;
    }
    row->body(ctx);
}

std::optional<std::string> OpRegistry::refusal_before_run(std::string_view word,
                                                          const ActiveOrder& order) const {
    const OpRow* row = find(word);
    if (row == nullptr || !row->in_order_folder)
        return std::nullopt;
    return order_folder_moved_text(order.folder);
}

OpTask OpRegistry::desktop_task(std::string_view word, DesktopRun run) const {
    const OpRow* row = find(word);
    // The row's maker is called at once, on the caller's thread; only the task it returns waits
    // for the worker. That task gets no client lock from here.
    if (row != nullptr && row->desktop_task != nullptr) {
        // The order may have moved between the click and the start (a confirmation, a queue).
        return [registry = *this, word = std::string(word), task = row->desktop_task(run)](
                   api::SharedApiClient client, ActiveOrder order, OpSender sender) {
            if (auto refused = registry.refusal_before_run(word, order)) {
                sender.done_err(std::move(*refused));
                return;
            }
            task(std::move(client), std::move(order), std::move(sender));
        };
    }
    // The registry is a view of a table that outlives every task; copying it is cheap.
    return [registry = *this, word = std::string(word), run = std::move(run)](
               api::SharedApiClient client, ActiveOrder order, OpSender sender) {
        // run checks the order folder after this lock is taken, so a move during the wait for
        // another operation is still noticed.
        std::lock_guard lock(client->mutex);
        OpContext ctx{*client->client, order,        sender,   run.arg,
                      run.catalog_dir, run.base_dir, run.album};
        registry.run(word, ctx);
    };
}

std::string op_unavailable_text(std::string_view word) {
    return fmt::format("Команда «{}» в этой версии ещё не доступна.", word);
}

}  // namespace kev::ops
