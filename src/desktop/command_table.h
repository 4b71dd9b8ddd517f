// The desktop's commands: 20 rows in 8 sections, and the note shown under each section title.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace kev::desktop {

struct CommandDef {
    std::string_view section;
    std::string_view label;
    std::string_view id;
    bool debug = false;  // not finished: the row starts disabled with reason "debug"
};

extern const std::array<CommandDef, 20> COMMAND_TABLE;

struct SectionNote {
    std::string_view section;
    std::string_view note;
};

extern const std::array<SectionNote, 8> SECTION_NOTES;

// The table row of a command id, absent for ids the table does not hold.
const CommandDef* find_command(std::string_view id);
std::optional<std::string_view> section_note(std::string_view section);

}  // namespace kev::desktop
