// An advisory lock between processes, held on a lock file beside the file it guards.
#pragma once

#include <filesystem>

namespace kev::platform {

// Waits for the exclusive lock on lock_path (created when missing) and holds it until
// destruction. When the lock file cannot be opened the guard holds nothing and the caller goes
// on unguarded, as before there was a lock: a read-only folder must not stop the program.
class FileLock {
  public:
    explicit FileLock(const std::filesystem::path& lock_path);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    bool held() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

// The lock file that guards path: its name with ".lock" appended.
std::filesystem::path lock_path_for(const std::filesystem::path& path);

}  // namespace kev::platform
