/*
 * Opens temporary files with their room reserved and keeps the sum of that room in held_, guarded
 * by lock_. open() goes through the folders by way of try_open and may sleep until release()
 * lowers the sum. The space does not remember what a file took, so the caller must close the file
 * and then pass release() the same byte count it opened with.
 */
#include "ops/photos/scratch_space.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <system_error>

namespace kev::ops::photos {

namespace fs = std::filesystem;

namespace {

// The system's temporary folder (TMPDIR), then the usual ones; a folder that is missing or
// named twice is left out.
std::vector<fs::path> system_folders() {
    std::vector<fs::path> out;
    std::error_code ec;
    const fs::path tmp = fs::temp_directory_path(ec);
    if (!ec)
        out.push_back(tmp);
    for (const char* other : {"/var/tmp", "/tmp"}) {
        bool named = false;
        for (const fs::path& p : out)
            named = named || p == other;
        if (!named)
            out.emplace_back(other);
    }
    return out;
}

}  // namespace

ScratchSpace::ScratchSpace(std::vector<fs::path> folders, std::uint64_t capacity,
                           std::chrono::milliseconds patience)
    : folders_(std::move(folders)), capacity_(capacity), patience_(patience) {}

// Reads and changes held_ without locking, so the caller must hold lock_.
int ScratchSpace::try_open(ScratchFile& file, std::uint64_t bytes, const fs::path& preferred) {
    // Written as a subtraction because held_ + bytes could wrap round. With a capacity of 100 and
    // 70 held, a request for 40 fails, since 70 > 60.
    if (bytes > capacity_ || held_ > capacity_ - bytes)
        return ENOSPC;
    std::vector<fs::path> folders;
    try {
        folders = !folders_.empty()    ? folders_
                  : !preferred.empty() ? std::vector<fs::path>{preferred}
                                       : system_folders();
    } catch (const std::bad_alloc&) {
        return ENOMEM;
    }
    // Without TMPDIR's folder the system's temporary folder may be none at all.
    int first = folders.empty() ? ENOENT : 0;
    for (const fs::path& folder : folders) {
        int err = file.open(folder);
        if (err == 0)
            err = file.reserve(bytes);
        if (err == 0) {
            held_ += bytes;
            return 0;
        }
        // The file may be open with its reservation refused; it is closed before the next folder
        // is tried.
        file.close();
        if (first == 0)
            first = err;
    }
    return first;
}

int ScratchSpace::open(ScratchFile& file, std::uint64_t bytes, bool wait,
                       const fs::path& preferred) {
    std::unique_lock lock(lock_);
    // Set once before the loop, so all retries together share one patience.
    const auto until = std::chrono::steady_clock::now() + patience_;
    for (;;) {
        // The sum before the attempt. At 0 there is nobody to wait for; at 300, a release of 100
        // makes it 200 and lets the attempt be repeated.
        const std::uint64_t others = held_;
        const int err = try_open(file, bytes, preferred);
        if (err == 0 || !wait || others == 0)
            return err;
        // Room comes back only when another file closes; the wait ends at the patience.
        if (!released_.wait_until(lock, until, [&] { return held_ < others; }))
            return err;
    }
}

void ScratchSpace::release(std::uint64_t bytes) noexcept {
    {
        std::lock_guard lock(lock_);
        // The clamp keeps the unsigned sum from wrapping below zero.
        held_ -= std::min(bytes, held_);
    }
    // Wakes all waiters, since they may need different amounts and the room may suit only some of
    // them.
    released_.notify_all();
}

std::uint64_t ScratchSpace::held() const {
    std::lock_guard lock(lock_);
    return held_;
}

}  // namespace kev::ops::photos
