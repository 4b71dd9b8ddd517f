// Paths and names as text for the pending store, the wire and the user's lines.
#pragma once

#include <filesystem>
#include <string>

namespace kev::ops {

// The path's bytes as UTF-8 text, invalid sequences replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace kev::ops
