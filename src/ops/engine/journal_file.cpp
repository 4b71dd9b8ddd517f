/*
 * Opens journals through open_plain, which accepts only plain files and hands back a bare
 * descriptor that the caller must close. Appending keeps an existing file, creating starts from an
 * empty one, and reading returns the whole content or nothing.
 */
#include "ops/engine/journal_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace kev::ops {

namespace {

// Opens without following a link and without waiting on a FIFO; keeps the descriptor only
// for a plain file.
int open_plain(const std::filesystem::path& path, int flags) {
    // O_NOFOLLOW makes the open fail on a link in the last component only; folders above it may
    // still be links.
    const int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) {
        return -1;
    }
    // Asks the open descriptor, not the path, so the file checked is the very file used.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    // Non-blocking mode was needed only for the open; later reads and writes get the usual
    // blocking behaviour.
    const int now = ::fcntl(fd, F_GETFL);
    if (now < 0 || ::fcntl(fd, F_SETFL, now & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool is_link(const std::filesystem::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

int open_journal_for_append(const std::filesystem::path& path) {
    const int fd = open_plain(path, O_WRONLY | O_CREAT | O_APPEND);
    if (fd >= 0 || !is_link(path) || ::unlink(path.c_str()) != 0) {
        return fd;
    }
    // O_EXCL makes this fail if anything has taken the name since the unlink.
    return open_plain(path, O_WRONLY | O_CREAT | O_EXCL | O_APPEND);
}

int create_journal_file(const std::filesystem::path& path) {
    ::unlink(path.c_str());
    // The unlink's result is not looked at: if something still holds the name, such as a folder,
    // O_EXCL fails the open.
    return open_plain(path, O_WRONLY | O_CREAT | O_EXCL | O_TRUNC);
}

std::optional<std::string> read_journal(const std::filesystem::path& path) {
    const int fd = open_plain(path, O_RDONLY);
    if (fd < 0) {
        return std::nullopt;
    }
    std::string out;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            ::close(fd);
            // A read error drops what was gathered, so a partial journal is never taken for a
            // whole one; an empty file gives an empty string instead.
            return std::nullopt;
        }
        if (n == 0) {
            break;
        }
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

}  // namespace kev::ops
