/*
 * Holds a blocking whole-file flock for the guard's lifetime, with the open descriptor as its only
 * state.
 */
#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace kev::platform {

FileLock::FileLock(const std::filesystem::path& lock_path) {
    // Without O_CLOEXEC a started program would inherit the descriptor and keep the lock after
    // this guard closes its own.
    const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return;
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        ::close(fd);
        return;
    }
    fd_ = fd;
}

FileLock::~FileLock() {
    // The file stays on disk: unlinking it could let two processes lock different files under one
    // name.
    if (fd_ >= 0)
        ::close(fd_);  // closing the last descriptor releases the lock
}

std::filesystem::path lock_path_for(const std::filesystem::path& path) {
    std::filesystem::path out = path;
    // += adds no separator: "a/b.txt" gives "a/b.txt.lock".
    out += ".lock";
    return out;
}

}  // namespace kev::platform
