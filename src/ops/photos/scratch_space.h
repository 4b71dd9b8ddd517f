// The room that decoders' temporary files take (see JpegDecodeMemory). A file is opened with
// its whole size reserved, so that a short folder shows at once instead of halfway through a
// decode; a folder without room gives way to the next one; and decoders that share one space
// (the workers of one run) can wait for the room another of them gives back.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <vector>

#include "ops/photos/scratch_file.h"

namespace kev::ops::photos {

// How long a decoder waits at most for the room others hold.
inline constexpr std::chrono::seconds SCRATCH_PATIENCE{600};

class ScratchSpace {
  public:
    // `folders`: where files go, in order; when empty, the folder a decoder names, else the
    // system's temporary folder, /var/tmp and /tmp. `capacity`: what this space's files may
    // hold together (a small temporary folder, for tests).
    explicit ScratchSpace(std::vector<std::filesystem::path> folders = {},
                          std::uint64_t capacity = UINT64_MAX,
                          std::chrono::milliseconds patience = SCRATCH_PATIENCE);
    ScratchSpace(const ScratchSpace&) = delete;
    ScratchSpace& operator=(const ScratchSpace&) = delete;

    // Opens `file` in the first folder that takes `bytes` and reserves them there. With
    // `wait`, when no folder has room but other files of this space hold some, waits until
    // they give it back (at most the patience) and tries again. 0, or the errno of the first
    // folder's failure (ENOSPC when the space's capacity is short).
    int open(ScratchFile& file, std::uint64_t bytes, bool wait,
             const std::filesystem::path& preferred = {});
    // Gives back the room of a file opened here, once it is closed.
    void release(std::uint64_t bytes) noexcept;
    std::uint64_t held() const;

  private:
    int try_open(ScratchFile& file, std::uint64_t bytes, const std::filesystem::path& preferred);

    std::vector<std::filesystem::path> folders_;
    std::uint64_t capacity_;
    std::chrono::milliseconds patience_;
    mutable std::mutex lock_;
    std::condition_variable released_;
    std::uint64_t held_ = 0;
};

}  // namespace kev::ops::photos
