// The ways a studio writes kevrolin.json wrong, each with what the program is to say of it:
// run through the service client, the layout jobs, the command line and the login card.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace kev::testing {

struct SettingsFault {
    std::string text;     // the file's bytes
    std::string refusal;  // the whole text every reader of the settings gives
    ::mode_t mode = 0600;
};

// The faults of a kevrolin.json at `file` that would otherwise name the three given addresses
// (a stand-in's site, primary and reserve bases: nothing may reach them while a fault stands).
std::vector<SettingsFault> settings_faults(const std::filesystem::path& file,
                                           const std::string& site, const std::string& primary,
                                           const std::string& reserve);

// Writes the file with the given mode.
void write_settings(const std::filesystem::path& file, const std::string& text, ::mode_t mode);

}  // namespace kev::testing
