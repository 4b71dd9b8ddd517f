// A temporary file for data that does not fit in memory: no other program can open it, and it
// is gone as soon as it is closed (it never has a name where the system allows that, and is
// unlinked at once where it does not).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace kev::ops::photos {

class ScratchFile {
  public:
    ScratchFile() = default;
    ~ScratchFile();
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    // Opens a fresh file in `folder` (the system's temporary folder when empty), closing the
    // one held before. 0, or the errno of the failure.
    int open(const std::filesystem::path& folder) noexcept;
    bool is_open() const { return fd_ >= 0; }
    void close() noexcept;

    // Takes room for the first `bytes` bytes on the disk now, so that writes within them do
    // not fail for want of space later. 0 (also where the file system cannot do that), or
    // the errno of the failure.
    int reserve(std::uint64_t bytes) noexcept;

    // 0, or the errno of the failure; a read past the end fails with EIO.
    int write_at(const void* data, std::size_t n, std::uint64_t offset) noexcept;
    int read_at(void* data, std::size_t n, std::uint64_t offset) noexcept;

  private:
    int fd_ = -1;
};

}  // namespace kev::ops::photos
