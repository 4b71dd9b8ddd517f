// File bytes in tests: written with the folders they need, read back whole.
#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace kev::testing {

// Writes bytes to p (replacing it), creating the folders above it.
void put(const std::filesystem::path& p, const std::string& bytes);

// The whole file; empty when it cannot be read.
std::string read_bytes(const std::filesystem::path& p);

// Every regular file below dir with its bytes, by its path relative to dir ('/' between
// names); empty when dir is not a folder.
std::map<std::string, std::string> files_below(const std::filesystem::path& dir);

}  // namespace kev::testing
