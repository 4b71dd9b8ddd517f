// The order's record of what the copies wrote (album/copied.jsonl): for each file a copy step
// placed, its place, size, modification time and SHA-256, and the source it came from. A line
// is added before the file is written, so a copy killed at any point leaves its file known. A
// target that still holds bytes the record names is the program's own copy, whatever its
// source holds now; only one that holds neither those nor the source's is the studio's edit.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kev::ops::files {

inline constexpr const char* COPY_RECORD_NAME = "copied.jsonl";

// What a file holds: size, modification time (nanoseconds since the epoch) and SHA-256 (hex).
struct FileState {
    std::uint64_t size = 0;
    std::int64_t mtime_ns = 0;
    std::string sha256;
};

// The state of a plain file (a link followed only with `follow`); absent when there is none or
// it does not read.
std::optional<FileState> read_file_state(const std::filesystem::path& file, bool follow);
// The state of bytes about to be written (no time yet).
FileState bytes_state(const std::string& bytes);

struct CopiedFile {
    std::string source;  // below the order folder relative with "/", else absolute; "url:…"
    FileState state;
};

class CopyRecord {
  public:
    // Reads the record of the order folder (real path).
    explicit CopyRecord(const std::filesystem::path& real_root);

    // Notes, before it is written, that target (a real path below the order folder) is to
    // hold state copied from source; a line the record holds already is not written again.
    void note(const std::filesystem::path& target, const CopiedFile& copied);
    // The latest noted copy whose bytes the target holds now, if any.
    std::optional<CopiedFile> held_by(const std::filesystem::path& target,
                                      const FileState& now) const;
    // Whether the record names anything written at target.
    bool knows(const std::filesystem::path& target) const;

    // The text a source path is noted as, and the path a noted source names (absent for
    // what did not come from a file).
    std::string source_text(const std::filesystem::path& source) const;
    std::optional<std::filesystem::path> source_path(const std::string& text) const;

  private:
    std::string key_of(const std::filesystem::path& target) const;

    std::filesystem::path real_root_;
    std::optional<std::filesystem::path> file_;  // absent when album/ leads outside the order
    std::map<std::string, std::vector<CopiedFile>> by_target_;
};

// Rewrites the record with, for each target that still exists, the latest line and those of
// the size the file has now (repeats dropped). Only while no copy of the order runs.
void compact_copy_record(const std::filesystem::path& order_folder);

}  // namespace kev::ops::files
