// File bytes in tests: written with the folders they need, read back whole.
#pragma once

#include <filesystem>
#include <string>

namespace kev::testing {

// Writes bytes to p (replacing it), creating the folders above it.
void put(const std::filesystem::path& p, const std::string& bytes);

// The whole file; empty when it cannot be read.
std::string read_bytes(const std::filesystem::path& p);

}  // namespace kev::testing
