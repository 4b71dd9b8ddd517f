// A file only its owner may read, written without following a symbolic link in its place.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace kev::platform {

// Creates the file with mode 0600, or empties an existing one and narrows it to 0600, and
// writes bytes. A symbolic link at path is refused, not followed. Returns the failure.
std::error_code write_private_file(const std::filesystem::path& path, std::string_view bytes);

// How the studio makes a file its owner's alone, said the same wherever one is refused for
// being open to others: "дайте файлу права 0600 (chmod 600 PATH)".
std::string owner_only_fix(const std::filesystem::path& path);

}  // namespace kev::platform
