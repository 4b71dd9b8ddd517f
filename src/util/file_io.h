// Whole-file reading, crash-safe writing and copying, sorted folder listings, and the texts of
// the system's file errors.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "util/result.h"

namespace kev::fileio {

// Opens path for reading when it is a regular file, and returns the descriptor (blocking, the
// caller closes it). A FIFO or device named like a photo would block a reader forever, so it
// is never read: such a path fails with NOT_REGULAR_FILE, a folder with EISDIR, and any other
// failure with its errno.
inline constexpr int NOT_REGULAR_FILE = -1;
inline constexpr const char* NOT_REGULAR_FILE_TEXT = "это не обычный файл";
Result<int, int> open_regular_for_reading(const std::filesystem::path& path);

// The system's text for errno (Russian where the C library has it, else English), with the
// number.
std::string errno_text(int err);
// Russian words for the common file errors (others as the system says them), for the user.
std::string os_error_text(int errno_value);
std::string os_error_text(const std::error_code& code);

using ErrnoText = std::string (*)(int);

// Writes every byte to fd, through interrupted and partial writes; false (errno set) when a
// write fails.
bool write_all(int fd, std::string_view bytes);

// Reads the whole file. The error text is describe's text of the failure.
Result<std::string> read_file(const std::filesystem::path& path, ErrnoText describe = errno_text);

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

// Writes bytes to target + tmp_suffix, then renames that over target. The temporary file is
// created fresh (an old one, or a link in its place, is removed first) and removed on failure.
// Errors in os_error_text's words.
Status write_with_tmp_suffix(const std::filesystem::path& target, std::string_view bytes,
                             const std::string& tmp_suffix = ".tmp");

// Copies src to target through a temporary file next to target, carrying the modification
// time over; an existing target is replaced. Errors in os_error_text's words.
Status copy_file_replacing(const std::filesystem::path& src, const std::filesystem::path& target);

// Entries of a folder sorted by their name bytes (Linux lists them in no fixed order); a folder
// that cannot be listed, or whose listing breaks off, gives os_error_text's error.
Result<std::vector<std::filesystem::path>> sorted_entries(const std::filesystem::path& dir);

// A folder held open, to ask whether many files below it exist: each status call then walks
// only the part of the path below the folder (on 90,000 catalog photos the walk of their whole
// paths was about half of the calls' cost).
class FolderHandle {
  public:
    // Nothing when the folder cannot be opened.
    static std::optional<FolderHandle> open(const std::filesystem::path& folder);
    // The same for a folder that is itself a folder and not a link to one.
    static std::optional<FolderHandle> open_plain(const std::filesystem::path& folder);
    FolderHandle(FolderHandle&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    FolderHandle& operator=(FolderHandle&& o) noexcept;
    FolderHandle(const FolderHandle&) = delete;
    FolderHandle& operator=(const FolderHandle&) = delete;
    ~FolderHandle();

    // As std::filesystem::exists(folder / relative) says (links followed, errors false).
    bool exists(const std::string& relative) const;
    // The folder relative names below this one, when it is itself a folder and not a link to
    // one (the links of the path before its last part are followed).
    std::optional<FolderHandle> open_plain_folder(const std::string& relative) const;
    // For the calls that work on the folder itself, such as its listing.
    int descriptor() const { return fd_; }

  private:
    explicit FolderHandle(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace kev::fileio
