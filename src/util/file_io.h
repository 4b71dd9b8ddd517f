// Whole-file reading and crash-safe writing.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.h"

namespace kev::fileio {

// Reads the whole file. The error text is the system's description of the failure.
Result<std::string> read_file(const std::filesystem::path& path);

// Writes bytes under a temporary name in the same folder, flushes them to disk and renames
// the file over path, so that path holds either its old content or the new one. The
// temporary file is removed on failure. The folder must exist.
Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes);

// The system's text for errno (Russian where the C library has it, else English).
std::string errno_text(int err);

}  // namespace kev::fileio
