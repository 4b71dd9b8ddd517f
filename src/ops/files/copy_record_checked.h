// The copy record as its last compaction left it, noted beside it (album/copied.jsonl.checked):
// its inode, size and times. A record still so has nothing for a compaction to drop, which
// spares the next step a look at every line; any line written since moves its change time.
#pragma once

#include <sys/stat.h>

#include <filesystem>

namespace kev::ops::files {

inline constexpr const char* COPY_RECORD_CHECKED_SUFFIX = ".checked";

// Whether the record, as fstat gave st, is the one its note names.
bool record_as_checked(const std::filesystem::path& record, const struct stat& st);
// Notes the record as it is now; with none there, forgets the note.
void note_record_checked(const std::filesystem::path& record);
void forget_record_checked(const std::filesystem::path& record);

}  // namespace kev::ops::files
