// The order's record of what the copies wrote (album/copied.jsonl): for each file a copy step
// placed, its place, size, modification time and SHA-256, and the source it came from. A line
// is added before the file is written, so a copy killed at any point leaves its file known. A
// target that still holds bytes the record names is the program's own copy, whatever its
// source holds now; only one that holds neither those nor the source's is the studio's edit.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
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

// What shows, without reading a file, that nothing wrote it since it was last seen: a write
// moves its change time, a new file under the name has another inode.
struct FileStamp {
    std::uint64_t size = 0;
    std::int64_t mtime_ns = 0;
    std::uint64_t ino = 0;
    std::int64_t ctime_ns = 0;
};

// The stamp of a plain file (a link followed only with `follow`); absent when there is none.
std::optional<FileStamp> stamp_of(const std::filesystem::path& file, bool follow);
// The stamp of what stat gave.
FileStamp stamp_of_stat(const struct stat& st);

struct RecordLine;

struct CopiedFile {
    std::string source;  // below the order folder relative with "/", else absolute; "url:…"
    FileState state;
    // The source as the copy read it and the target as it wrote it (0: not noted, as in the
    // lines of earlier versions); the size and the modification time are those of state.
    std::uint64_t source_ino = 0;
    std::int64_t source_ctime_ns = 0;
    std::uint64_t target_ino = 0;
    std::int64_t target_ctime_ns = 0;  // 0 until the target has taken its name
};

// A record bigger than this is no record of an order's copies (a damaged disk, a sparse
// file): it is set aside unread. Each file a step lists allows a generous share more.
inline constexpr std::uint64_t COPY_RECORD_BASE_LIMIT = 16u << 20;
inline constexpr std::uint64_t COPY_RECORD_LIMIT_PER_FILE = 16u << 10;

class CopyRecord {
  public:
    // Reads the record of the order folder (real path).
    explicit CopyRecord(const std::filesystem::path& real_root);
    // Reads it once, as a stream, refusing one past `limit` bytes; with `compact` (only while
    // no copy of the order runs) rewrites it as compact_copy_record does, from what it read.
    CopyRecord(const std::filesystem::path& real_root, std::uint64_t limit, bool compact);

    // The log line for a record set aside unread; empty when it was read.
    const std::string& notice() const { return notice_; }

    // Notes, before it is written, that target (a real path below the order folder) is to
    // hold state copied from source; a line the record holds already is not written again.
    void note(const std::filesystem::path& target, const CopiedFile& copied);
    // The latest noted copy whose bytes the target holds now, if any.
    std::optional<CopiedFile> held_by(const std::filesystem::path& target,
                                      const FileState& now) const;
    // Whether the record names anything written at target.
    bool knows(const std::filesystem::path& target) const;
    // The latest noted copy to target, if any.
    std::optional<CopiedFile> latest(const std::filesystem::path& target) const;
    // Whether the latest copy to target came from source_text and both files still carry the
    // stamps it noted: the target holds those bytes with no need to read either file.
    bool unchanged(const std::filesystem::path& target, const std::string& source_text,
                   const FileStamp& source_now, const FileStamp& target_now) const;

    // The text a source path is noted as, and the path a noted source names (absent for
    // what did not come from a file).
    std::string source_text(const std::filesystem::path& source) const;
    // The same for a source whose real path (links followed) is known already.
    std::string source_text_of_real(const std::filesystem::path& real_source) const;
    std::optional<std::filesystem::path> source_path(const std::string& text) const;

  private:
    // A noted line as kept in memory: what tells its bytes apart from others', and where the
    // rest of it is read back when it is asked for, so that a record of a hundred thousand
    // lines costs a few megabytes and little more work a line than its scan.
    struct Line {
        std::uint64_t size = 0;
        std::uint64_t sha_key = 0;  // sha_key_of its hash's text
        std::uint64_t target_ino = 0;
        std::uint32_t at = 0;          // its offset in the file as read, or its place in noted_
        std::uint32_t length = 0;      // NOTED for a line this run noted
        std::uint32_t earlier = NONE;  // the target's line before this one, in lines_
        std::uint32_t source = 0;      // its source's text, in sources_
        std::uint32_t target = 0;      // its target's number, in the order first seen
        bool placed = false;           // it noted the target's change time
        bool parsed = true;            // what it notes is known, else read back when asked
        bool unreadable = false;       // read back, it was no line of the target
    };
    static constexpr std::uint32_t NONE = static_cast<std::uint32_t>(-1);
    // No line of an order's record is near half a gigabyte: one that long is none.
    static constexpr std::uint32_t NOTED = (1u << 29) - 1;
    // The stamps of a target's latest line, which a repeated copy compares with its files.
    struct LatestStamps {
        std::int64_t mtime_ns = 0;
        std::uint64_t source_ino = 0;
        std::int64_t source_ctime_ns = 0;
        std::int64_t target_ctime_ns = 0;
    };
    // A target's lines: the latest, which leads back through the earlier ones.
    struct Entries {
        std::uint32_t id = 0;
        std::uint32_t latest = NONE;
        std::uint32_t count = 0;
        LatestStamps stamps;
        std::string latest_text;  // while the lines are read unparsed: the latest one
    };
    struct Span {
        std::uint32_t at = 0;
        std::uint32_t size = 0;
    };
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const {
            return std::hash<std::string_view>{}(text);
        }
    };
    using ByTarget = std::unordered_map<std::string, Entries, TextHash, std::equal_to<>>;
    // A descriptor held open: the record's file as it was read, from which a line is read
    // back even after a compaction has put another file in its place; the order folder.
    class Descriptor {
      public:
        explicit Descriptor(int fd) : fd_(fd) {}
        Descriptor(Descriptor&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
        Descriptor& operator=(Descriptor&&) = delete;
        Descriptor(const Descriptor&) = delete;
        Descriptor& operator=(const Descriptor&) = delete;
        ~Descriptor();
        int descriptor() const { return fd_; }

      private:
        int fd_ = -1;
    };
    // What a compaction could drop, watched while the record is read for one: a target gone,
    // a line of another size than its target has now, a line that another repeats. Where none
    // shows, the compaction has nothing to do and walks no line again.
    struct CompactionSigns {
        std::optional<Descriptor> root;         // the order folder, its targets looked at below it
        bool seen = false;                      // something may go
        std::vector<std::int64_t> size_now;     // by target number; -1: no plain file there
        std::vector<std::uint32_t> other_size;  // by target number: its lines of another size
        std::vector<std::uint32_t> slots;       // by target and hash: a line's place + 1
        std::size_t filled = 0;
    };

    // The entry of target, made when the record has none yet; its key stays where it is
    // while the map grows.
    ByTarget::value_type& entry_of(std::string_view target);
    void keep(Entries& entries, std::string_view source, std::string_view sha256,
              const CopiedFile& numbers, std::uint32_t at, std::uint32_t length);
    // A line whose target alone is read, the rest when it is asked for.
    void keep_unread(Entries& entries, std::uint32_t at, std::uint32_t length);
    // What line notes, kept in n.
    void fill(Line& n, const RecordLine& line) const;
    // After the lines were read unparsed: each target's latest line read whole, a target with
    // no line that reads forgotten.
    void settle_latest();
    // The line at i, read back first when it was read unparsed.
    const Line& line_at(std::uint32_t i) const;
    // The text of a line of the file as read; absent when it no longer reads.
    std::optional<std::string> text_of(const Line& n) const;
    std::string_view source_of(const Line& n) const {
        const Span s = sources_[n.source];
        return {texts_.data() + s.at, s.size};
    }
    // The whole of a line, read back where it is not in memory; absent when its file no longer
    // holds it.
    std::optional<CopiedFile> full_of(const Line& n) const;
    // Whether two lines note the same bytes from the same source.
    bool same_copy(const Line& a, const Line& b) const;
    void read(const std::filesystem::path& file, std::uint64_t limit, bool compact);
    // Looks for a sign of something to drop in the line at index, just read for target.
    void watch_line(CompactionSigns& signs, std::uint32_t index, const std::string& target) const;
    // After the read: whether the compaction may find something to drop.
    bool may_drop(const CompactionSigns& signs) const;

    std::string key_of(const std::filesystem::path& target) const;
    // Rewrites the file with, for each target, the latest line and those of the size the file
    // has now (a target away: the latest line's); `lines` is how many the file held. Whether the
    // record is left as a compaction leaves it (nothing to drop, or rewritten).
    bool compact_read(std::size_t lines, CompactionSigns& signs) const;

    std::filesystem::path real_root_;
    std::optional<std::filesystem::path> file_;  // absent when album/ leads outside the order
    std::optional<Descriptor> read_file_;
    // Lines read unparsed are parsed when asked for, also by the queries.
    mutable std::string texts_;              // the sources' texts
    mutable std::vector<Span> sources_;      // each source text kept once for the lines after it
    mutable std::vector<Line> lines_;        // every line, in the order read and noted
    std::vector<const std::string*> names_;  // each target's text, by its number
    std::vector<CopiedFile> noted_;          // the lines this run noted
    ByTarget by_target_;
    std::string notice_;
};

// Rewrites the record with, for each target, the latest line and those of the size the file
// has now (repeats dropped). A line goes only when a later one of its target supersedes it,
// never because the target is away for the moment. Only while no copy of the order runs.
void compact_copy_record(const std::filesystem::path& order_folder);

}  // namespace kev::ops::files
