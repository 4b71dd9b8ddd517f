// What the demo's stand-in services remember between runs: one JSON file in the demo's state
// folder with a section per service. Each service reads its section when it starts and
// writes it back after every change; a missing or broken file starts the demo afresh.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

namespace kev::standin::demo {

class DemoStateFile {
  public:
    explicit DemoStateFile(std::filesystem::path folder);

    const std::filesystem::path& folder() const { return folder_; }

    // The section as last saved; an empty object when there is none.
    nlohmann::json section(const std::string& name) const;

    // Replaces the section and writes the whole file under a temporary name first, so an
    // interrupted demo leaves the previous state. False when it could not be written.
    bool save_section(const std::string& name, nlohmann::json value);

  private:
    std::filesystem::path folder_;
    mutable std::mutex mu_;
    nlohmann::json sections_ = nlohmann::json::object();
};

}  // namespace kev::standin::demo
