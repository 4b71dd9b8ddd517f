/*
 * Decides for each command row whether it is disabled, why, and which status text it shows, then
 * writes the result into the list model. apply_command_availability walks the rows,
 * row_availability computes each new state from plain values, and the caller's predicate adds
 * commands that count as unfinished. The status text is both input and output, so running the pass
 * again after a tariff change also removes the old tariff notice.
 */
#include "desktop/commands/availability.h"

#include <utility>

#include "desktop/commands/command_table.h"
#include "desktop/shell/shell_context.h"

namespace kev::desktop::commands {

using shell::CommandListModel;
using shell::CommandRow;
using shell::RowKind;
using shell::ShellContext;

namespace {

bool starts_with(const std::string& s, std::string_view prefix) {
    return s.size() >= prefix.size() && std::string_view(s).substr(0, prefix.size()) == prefix;
}

}  // namespace

CommandGates command_gates(std::string_view id) {
    const CommandDescriptor* def = find_command(id);
    return def != nullptr ? def->gates : CommandGates{};
}

RowAvailability row_availability(std::string_view id, bool debug,
                                 const std::optional<api::Tariff>& tariff, bool server_down,
                                 const std::string& current_status) {
    const CommandGates gates = command_gates(id);
    // No held tariff means no tariff block. Otherwise the member pointer picks the field to test,
    // and only the value 1 lets the command through.
    const bool by_tariff =
        tariff && gates.tariff_field != nullptr && (*tariff).*gates.tariff_field != 1;
    const bool by_server = server_down && gates.server;
    RowAvailability out;
    out.disabled = debug || by_tariff || by_server;
    // Only one reason is reported: a row that is both unfinished and outside the tariff gets
    // "debug", yet its status still becomes the tariff notice below.
    out.reason = debug ? "debug" : by_tariff ? "тариф" : by_server ? "server" : "";
    out.status = current_status;
    if (by_tariff) {
        // A status beginning with "выполняется" survives the tariff block, so a running command
        // keeps its progress text.
        if (!starts_with(current_status, "выполняется"))
            out.status = TARIFF_STATUS;
    } else if (current_status == TARIFF_STATUS) {
        // Clears only the notice this function wrote earlier; other statuses pass through
        // unchanged.
        out.status.clear();
    }
    return out;
}

std::string disabled_reason_text(std::string_view reason) {
    if (reason == "server")
        return "сервер сейчас недоступен — ведём технические работы, попробуйте позже.";
    if (reason == "тариф")
        return "доступно на другом тарифе.";
    return "эта команда ещё не отлажена, будет включена позже.";
}

void apply_command_availability(ShellContext& ctx, bool server_down,
                                const UnfinishedFn& unfinished) {
    const std::optional<api::Tariff> tariff = ctx.order_tariff;
    CommandListModel* model = ctx.command_model;
    if (model == nullptr)
        return;
    for (int i = 0; i < model->size(); ++i) {
        const CommandRow* current = model->row(i);
        if (current == nullptr || current->kind != int(RowKind::Command))
            continue;
        const CommandDescriptor* def = find_command(current->id);
        // An empty predicate, the header's default, must be tested first, because calling an empty
        // std::function throws.
        const bool debug =
            (def != nullptr && def->debug) || (unfinished && unfinished(current->id));
        RowAvailability state =
            row_availability(current->id, debug, tariff, server_down, current->status);
        // The model hands out const rows, so the change goes through a copy that keeps the
        // remaining fields, and set_row puts it back.
        CommandRow row = *current;
        row.disabled = state.disabled;
        row.reason = std::move(state.reason);
        row.status = std::move(state.status);
        model->set_row(i, std::move(row));
    }
}

}  // namespace kev::desktop::commands
