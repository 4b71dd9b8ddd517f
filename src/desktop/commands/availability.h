// Which command rows may run: unfinished, the active order's tariff and the service's
// reachability, in that order of precedence. The rules are a pure function over
// one row; apply_command_availability writes them into the command list.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "api/records.h"
#include "desktop/commands/command_table.h"

namespace kev::desktop::shell {
struct ShellContext;
}  // namespace kev::desktop::shell

namespace kev::desktop::commands {

inline constexpr const char* TARIFF_STATUS = "доступно на другом тарифе";

// The gates of a command id (none for an unknown id).
CommandGates command_gates(std::string_view id);

struct RowAvailability {
    bool disabled = false;
    std::string reason;  // "", "debug", "тариф" or "server"
    std::string status;
};

// One command row's state from its unfinished flag (debug), the held tariff (if any), the service
// state and the row's current status text.
RowAvailability row_availability(std::string_view id, bool debug,
                                 const std::optional<api::Tariff>& tariff, bool server_down,
                                 const std::string& current_status);

// The text a disabled row logs after its label: "«{}» — {}".
std::string disabled_reason_text(std::string_view reason);

// Commands that count as unfinished besides their table flag (their operation is not built).
using UnfinishedFn = std::function<bool(std::string_view id)>;

// Recomputes every command row of the model (UI thread).
void apply_command_availability(shell::ShellContext& ctx, bool server_down,
                                const UnfinishedFn& unfinished = {});

}  // namespace kev::desktop::commands
