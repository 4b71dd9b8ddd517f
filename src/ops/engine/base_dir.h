// The process-wide copy of the base folder, set once by the process entry before
// either mode starts. Readers that are not handed the base folder (the retouch diagnostic
// log) use it and do nothing while it is unset.
#pragma once

#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>

namespace kev::ops {

class BaseDirCell {
  public:
    // The first call stores the folder; later calls change nothing and return false.
    bool set(const std::filesystem::path& folder) {
        bool stored = false;
        std::call_once(once_, [&] {
            value_ = folder;
            ready_.store(true, std::memory_order_release);
            stored = true;
        });
        return stored;
    }
    std::optional<std::filesystem::path> get() const {
        if (!ready_.load(std::memory_order_acquire))
            return std::nullopt;
        return value_;
    }

  private:
    std::once_flag once_;
    std::filesystem::path value_;
    std::atomic<bool> ready_{false};
};

inline BaseDirCell BASE_DIR;

}  // namespace kev::ops
