// The retouch's journals and state files (the pending store, the notes of placed results, the
// order's notes of processed photos, the diagnostic log) opened without following a link in
// their place: a link planted there never receives a line, nor gives one.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace kev::ops {

// Opens the file for appending, created when missing. A symbolic link in its place is removed
// (the file it points at is never opened) and a new file begins; anything else that is not a
// plain file is left alone. The descriptor, or -1.
int open_journal_for_append(const std::filesystem::path& path);

// Creates the file afresh for writing: whatever stood under the name (an earlier temporary
// file, a link) is removed first. The descriptor, or -1.
int create_journal_file(const std::filesystem::path& path);

// The whole file when it is a plain file; a link, a missing file or anything else reads as
// nothing.
std::optional<std::string> read_journal(const std::filesystem::path& path);

}  // namespace kev::ops
