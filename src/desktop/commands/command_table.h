// The desktop's commands: one descriptor per command row, in display order, and the note
// shown under each section title.
//
// Adding a command: one row in command_table.cpp, e.g.
//     {.section = "6. Сборка", .label = "Виньетки", .id = "build_vins",
//      .gates = {.server = false}, .op = "buildvins",
//      .confirm = "Виньетки соберутся заново."},
// The confirm dialog's title, and the title the log names the running step by, is the step
// name of the command's operation row.
// A command whose operation row (ops/registry/operations.cpp) has no body, or whose window no
// glue registered, shows disabled as unfinished; once both exist, the row runs.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "api/records.h"
#include "desktop/shell/command_model.h"

namespace kev::desktop::commands {

struct CommandGates {
    bool server = false;  // disabled while the service is down
    // The Tariff field that must equal exactly 1, or none.
    std::int64_t api::Tariff::*tariff_field = nullptr;
};

// How a click on an enabled row starts the command.
enum class CommandStart {
    Confirm,        // the confirm dialog, then the registry operation `op`
    PhotoSource,    // the RAW/JPG choice, then the confirm dialog and `op` with "raw"/"jpg"
    Window,         // opens the window its glue registered (DeskState::window_commands)
    ChooseCatalog,  // asks for the teachers' catalog folder and saves it
    // The teachers' catalog: its folder (asked for when none is set), then `op` with it.
    CatalogRestore,  // the server's catalog counts, the merge-or-over choice, `op` ("over")
    CatalogSync,     // the confirm dialog, `op` (runs without an active order too)
    CatalogRefill,   // the confirm dialog with the album id, `op` with the order's record
    TemplateFile,    // asks for a .sla file, then the confirm dialog and `op` with its path
};

struct CommandDescriptor {
    std::string_view section{};
    std::string_view label{};
    std::string_view id{};
    CommandGates gates{};
    bool needs_order = true;  // refused until an order is active
    CommandStart start = CommandStart::Confirm;
    std::string_view op{};  // the operation registry's word
    // The confirm dialog's text, which may hold one "{}" for the command's argument; none: no
    // confirm dialog.
    std::optional<std::string_view> confirm{};
    bool needs_catalog_setting = false;  // refused until the teachers' catalog is set
    bool silent = false;                 // runs without the progress window
    bool queues_while_busy = true;       // else refused while another operation runs
    bool debug = false;                  // held back: starts disabled as unfinished
};

struct SectionNote {
    std::string_view section;
    std::string_view note;
};

std::span<const CommandDescriptor> command_table();

// The table row of a command id, absent for ids the table does not hold.
const CommandDescriptor* find_command(std::string_view id);
// The row label of a command id, as its start line "▶ {}" names it; empty for ids the table
// does not hold.
std::string_view command_label(std::string_view id);

// The command list of the shipped table (36 rows).
std::vector<shell::CommandRow> build_command_rows();

}  // namespace kev::desktop::commands
