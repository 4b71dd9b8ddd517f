// File steps that keep every frame's original: moves into the reserve that never replace,
// advisory locks shared with other processes of the same base folder, and checked result
// files that replace a frame only once its original is safe in the reserve.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace kev::ops::retouch {

// Renames from → to, failing (EEXIST) when anything is at `to`. The error is the system's
// text.
Status move_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

class FileLock;
std::optional<FileLock> flock_file(const std::filesystem::path& path, int how);

// An advisory lock (flock) on a lock file, held while the object lives.
class FileLock {
  public:
    // Blocks until the lock is taken; nothing when the lock file cannot be opened.
    static std::optional<FileLock> acquire(const std::filesystem::path& lock_file);
    // Takes the lock only when nobody holds it; nothing when it is held or cannot be opened.
    static std::optional<FileLock> try_acquire(const std::filesystem::path& lock_file);

    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

  private:
    friend std::optional<FileLock> flock_file(const std::filesystem::path& path, int how);
    explicit FileLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// The lock file a retouch run of an order holds for its whole length, in any process of
// this base folder; the restore and the resume of that order stand back while it is held.
std::filesystem::path order_run_lock_path(const std::filesystem::path& base_dir,
                                          std::uint64_t album_id);

// The reserve folder of a frame folder: its sibling named "{name}.bak".
std::filesystem::path reserve_folder_of(const std::filesystem::path& frame_folder);

// Makes sure the frame `name` in `folder` may be replaced: its original already lies in the
// reserve, or it is moved there now (never over an existing reserve copy). Also true when
// there is no frame of that name.
Status secure_original(const std::filesystem::path& folder, const std::string& name);

inline constexpr std::uint64_t RESULT_MAX_BYTES = 256ull * 1024 * 1024;

// Checks a whole result body: non-empty, at most RESULT_MAX_BYTES, a JPEG that decodes to
// its end.
Status check_result_bytes(std::string_view bytes);

// Why a frame file cannot be sent, in Russian; nothing when it is a readable plain file.
std::optional<std::string> frame_unreadable_text(const std::filesystem::path& path);

// A name beside `name` in folder that nothing holds: "{stem}{tag}{ext}", then
// "{stem} (2){tag}{ext}" and so on, the stem shortened (at a character boundary) so that the
// name fits in 255 bytes. tag may be empty only when a number follows.
std::string free_name_beside(const std::filesystem::path& folder, const std::string& name,
                             const std::string& tag, const std::string& ext);

// Where a result goes when the frame's place is taken.
enum class Placement {
    // The frame there is the one the result belongs to: its original is moved into the
    // reserve (unless already there) and the result replaces it.
    ReserveFirst,
    // Whatever is there now is the studio's: it is never replaced (a byte-identical file
    // excepted); the result is written beside it under a free name.
    KeepForeign,
};

struct CommittedResult {
    std::string name;     // the name the result was written under
    bool beside = false;  // the frame's own name was taken
};

// Writes a result held in memory under a short temporary name in folder and renames it over
// name after secure_original; the temporary file is removed on any failure.
Status write_result_frame(const std::filesystem::path& folder, const std::string& name,
                          std::string_view bytes);

// A result file being received piece by piece under a short temporary name (a frame name
// of the longest length still gets one), checked at the end. Removes the temporary file
// unless commit succeeded.
class ResultPartFile {
  public:
    static Result<ResultPartFile> open(const std::filesystem::path& folder, const std::string& name,
                                       Placement placement = Placement::ReserveFirst);
    ResultPartFile(ResultPartFile&& other) noexcept;
    ResultPartFile& operator=(ResultPartFile&&) = delete;
    ResultPartFile(const ResultPartFile&) = delete;
    ResultPartFile& operator=(const ResultPartFile&) = delete;
    ~ResultPartFile();

    // False once the body is too large or cannot be written; error() then says why.
    bool append(std::string_view chunk);
    // Checks that the whole body decodes, syncs it and puts it in place.
    Result<CommittedResult> commit();
    const std::string& error() const { return error_; }
    const std::filesystem::path& final_path() const { return final_; }

  private:
    ResultPartFile() = default;
    Result<CommittedResult> place();
    int fd_ = -1;
    std::filesystem::path folder_;
    std::string name_;
    Placement placement_ = Placement::ReserveFirst;
    std::filesystem::path part_;
    std::filesystem::path final_;
    std::uint64_t size_ = 0;
    std::string error_;
    bool committed_ = false;
};

}  // namespace kev::ops::retouch
