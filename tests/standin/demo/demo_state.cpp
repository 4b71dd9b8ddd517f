/*
 * Loads the state file once, at construction, and answers reads from memory; each save replaces
 * one section there and rewrites the complete file under the same mutex.
 */
#include "standin/demo/demo_state.h"

#include <iostream>

#include "util/file_io.h"

namespace kev::standin::demo {

namespace {

constexpr const char* STATE_FILE = "state.json";

}  // namespace

DemoStateFile::DemoStateFile(std::filesystem::path folder) : folder_(std::move(folder)) {
    std::error_code ec;
    std::filesystem::create_directories(folder_, ec);
    const auto bytes = fileio::read_file(folder_ / STATE_FILE);
    if (!bytes)
        return;
    // With exceptions turned off, a parse failure yields a discarded value, which is_object()
    // rejects just as it does an array or a number.
    auto parsed = nlohmann::json::parse(*bytes, nullptr, false);
    if (parsed.is_object())
        sections_ = std::move(parsed);
    else
        std::cerr << "kevrolin-demo-standin: " << (folder_ / STATE_FILE).string()
                  << " is not a JSON object; starting afresh\n";
}

nlohmann::json DemoStateFile::section(const std::string& name) const {
    std::lock_guard lk(mu_);
    const auto it = sections_.find(name);
    // Returned as a copy, so the caller holds nothing that a later save could change.
    return it != sections_.end() && it->is_object() ? *it : nlohmann::json::object();
}

bool DemoStateFile::save_section(const std::string& name, nlohmann::json value) {
    std::lock_guard lk(mu_);
    sections_[name] = std::move(value);
    return fileio::write_file_atomic(folder_ / STATE_FILE, sections_.dump(1)).ok();
}

}  // namespace kev::standin::demo
