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

// Checks a whole result body: non-empty, at most RESULT_MAX_BYTES, FF D8 FF … FF D9.
Status check_result_bytes(std::string_view bytes);

// Writes a result held in memory as ".{name}.part" in folder and renames it over name
// after secure_original; the part file is removed on any failure.
Status write_result_frame(const std::filesystem::path& folder, const std::string& name,
                          std::string_view bytes);

// A result file being received piece by piece: ".{name}.part", checked as it grows and at
// the end. Removes the part file unless commit succeeded.
class ResultPartFile {
  public:
    static Result<ResultPartFile> open(const std::filesystem::path& folder,
                                       const std::string& name);
    ResultPartFile(ResultPartFile&& other) noexcept;
    ResultPartFile& operator=(ResultPartFile&&) = delete;
    ResultPartFile(const ResultPartFile&) = delete;
    ResultPartFile& operator=(const ResultPartFile&) = delete;
    ~ResultPartFile();

    // False once the body is too large or cannot be written; error() then says why.
    bool append(std::string_view chunk);
    // Checks the whole body, syncs it and renames it over the frame (secure_original first).
    Status commit();
    const std::string& error() const { return error_; }
    const std::filesystem::path& final_path() const { return final_; }

  private:
    ResultPartFile() = default;
    int fd_ = -1;
    std::filesystem::path folder_;
    std::string name_;
    std::filesystem::path part_;
    std::filesystem::path final_;
    std::uint64_t size_ = 0;
    std::string head_;
    std::string tail_;
    std::string error_;
    bool committed_ = false;
};

}  // namespace kev::ops::retouch
