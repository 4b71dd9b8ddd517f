// Whole-file reading and crash-safe writing.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.h"

namespace kev::fileio {

// Opens path for reading when it is a regular file, and returns the descriptor (blocking, the
// caller closes it). A FIFO or device named like a photo would block a reader forever, so it
// is never read: such a path fails with NOT_REGULAR_FILE, a folder with EISDIR, and any other
// failure with its errno.
inline constexpr int NOT_REGULAR_FILE = -1;
inline constexpr const char* NOT_REGULAR_FILE_TEXT = "это не обычный файл";
Result<int, int> open_regular_for_reading(const std::filesystem::path& path);

// Reads the whole file. The error text is the system's description of the failure.
Result<std::string> read_file(const std::filesystem::path& path);

// A fresh temporary name for a file in the same folder as its target: short and of fixed
// length, so a target name of the longest length the file system takes still gets one.
std::string temporary_name();
// True for names temporary_name() makes (and for the longer ones of earlier versions,
// ".{name}.{16 hex digits}.tmp").
bool is_temporary_name(std::string_view name);

// Writes bytes under a temporary name in the same folder, flushes them to disk and renames
// the file over path, so that path holds either its old content or the new one. The
// temporary file is removed on failure. The folder must exist.
Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes);

// The system's text for errno (Russian where the C library has it, else English).
std::string errno_text(int err);

}  // namespace kev::fileio
