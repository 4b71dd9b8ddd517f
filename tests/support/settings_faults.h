// The ways a studio writes kevrolin.json wrong, each with what the program is to say of it:
// run through the service client, the layout jobs, the command line and the login card.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace kev::testing {

struct SettingsFault {
    SettingsFault(std::string text_, std::string refusal_, ::mode_t mode_ = 0600,
                  std::string link_to_ = {})
        : text(std::move(text_)),
          refusal(std::move(refusal_)),
          mode(mode_),
          link_to(std::move(link_to_)) {}
    std::string text;     // the file's bytes
    std::string refusal;  // the whole text every reader of the settings gives
    ::mode_t mode = 0600;
    std::string link_to;  // when set, the file is a link to this path, where nothing is
};

// A subscriber key of the form the service gives.
inline constexpr const char* GOOD_SUBSCRIBER_KEY = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFG";

// The faults of a kevrolin.json at `file` that would otherwise name the three given addresses
// (a stand-in's site, primary and reserve bases: nothing may reach them while a fault stands).
std::vector<SettingsFault> settings_faults(const std::filesystem::path& file,
                                           const std::string& site, const std::string& primary,
                                           const std::string& reserve);

// The control: a file naming the three addresses and a subscriber key, each pasted with what
// a letter or a web page brings along at its ends (a line end, blanks, a no-break space).
std::string good_settings(const std::string& site, const std::string& primary,
                          const std::string& reserve);

// Writes the file with the given mode.
void write_settings(const std::filesystem::path& file, const std::string& text, ::mode_t mode);
// Writes the fault's file, or its dangling link.
void write_settings(const std::filesystem::path& file, const SettingsFault& fault);

}  // namespace kev::testing
