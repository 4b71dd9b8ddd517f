/*
 * Keeps bytes in a file without a name, so the kernel frees its room when the descriptor is
 * closed. A successful open() has to come before reserve(), write_at() and read_at(), which share
 * that one descriptor. Reads and writes take absolute offsets and leave the file position alone.
 * Failures are returned as errno values, and exceptions are turned into them.
 */
#include "ops/photos/scratch_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <string>
#include <system_error>

#include "util/file_io.h"

namespace kev::ops::photos {

namespace {

namespace fs = std::filesystem;

// Returns a descriptor, or -1 with errno set for the caller to read.
int open_in(const fs::path& folder) {
#if defined(O_TMPFILE)
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0)
        return fd;
    // Only a file system without unnamed files goes on to a named one.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
        return -1;
#endif
    for (int attempt = 0; attempt < 8; ++attempt) {
        const fs::path name = folder / fileio::temporary_name();
        // O_EXCL makes a name that already exists fail with EEXIST instead of opening someone
        // else's file; another name is then tried, up to eight in all.
        const int named =
            ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (named < 0) {
            if (errno == EEXIST)
                continue;
            return -1;
        }
        if (::unlink(name.c_str()) != 0) {
            // close() may overwrite errno, so the reason unlink() failed is kept across it.
            const int err = errno;
            ::close(named);
            errno = err;
            return -1;
        }
        return named;
    }
    errno = EEXIST;
    return -1;
}

}  // namespace

ScratchFile::~ScratchFile() {
    close();
}

void ScratchFile::close() noexcept {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

int ScratchFile::open(const fs::path& folder) noexcept {
    close();
    try {
        std::error_code ec;
        const fs::path where = folder.empty() ? fs::temp_directory_path(ec) : folder;
        if (ec)
            return ec.value();
        fd_ = open_in(where);
        return fd_ >= 0 ? 0 : errno;
    } catch (const std::bad_alloc&) {
        // Building paths can throw, and an exception leaving a noexcept function would end the
        // program.
        return ENOMEM;
    } catch (const std::system_error& e) {
        // A code of 0 would read as success to the caller, so it becomes EIO.
        return e.code().value() ? e.code().value() : EIO;
    } catch (...) {
        return EIO;
    }
}

int ScratchFile::reserve(std::uint64_t bytes) noexcept {
    if (bytes == 0)
        return 0;
    for (;;) {
        // Mode 0 also extends the file to this size, so reserved bytes not yet written read as
        // zeros. A length of 0 would be refused with EINVAL, hence the early return above.
        if (::fallocate(fd_, 0, 0, static_cast<off_t>(bytes)) == 0)
            return 0;
        if (errno == EINTR)
            continue;
        // Such a file system takes the room as the file is written.
        if (errno == EOPNOTSUPP || errno == ENOSYS)
            return 0;
        return errno;
    }
}

int ScratchFile::write_at(const void* data, std::size_t n, std::uint64_t offset) noexcept {
    const auto* p = static_cast<const std::uint8_t*>(data);
    while (n > 0) {
        // A write may take fewer bytes than asked: if 600 of 1000 go out, the next round writes
        // 400 at offset + 600.
        const ssize_t got = ::pwrite(fd_, p, n, static_cast<off_t>(offset));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (got == 0)
            return ENOSPC;
        p += got;
        n -= static_cast<std::size_t>(got);
        offset += static_cast<std::uint64_t>(got);
    }
    return 0;
}

int ScratchFile::read_at(void* data, std::size_t n, std::uint64_t offset) noexcept {
    auto* p = static_cast<std::uint8_t*>(data);
    while (n > 0) {
        const ssize_t got = ::pread(fd_, p, n, static_cast<off_t>(offset));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        // 0 means the end of the file was reached with bytes still wanted; going on would loop
        // forever.
        if (got == 0)
            return EIO;
        p += got;
        n -= static_cast<std::size_t>(got);
        offset += static_cast<std::uint64_t>(got);
    }
    return 0;
}

}  // namespace kev::ops::photos
