/*
 * Reads, writes and copies whole files through raw descriptors, and answers questions about paths
 * below an open folder. The writers share one pattern: create a temporary file beside the target,
 * fill it, close it, then rename it over the target, so a reader sees the old content or the new.
 * Each failure after creation removes the temporary file, and errno is saved before the cleanup
 * calls can change it. Descriptors live in Fd or FolderHandle, which close them on early returns.
 */
#include "util/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <fmt/format.h>

#include "util/digest.h"

namespace kev::fileio {

namespace fs = std::filesystem;

namespace {

// Sole owner of a descriptor, with -1 meaning none. It cannot be copied, because two owners would
// close the same number twice, perhaps after another open had reused it.
struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0)
            ::close(fd);
    }
    int release() {
        int f = fd;
        fd = -1;
        return f;
    }
    // Closes now and reports whether the close itself succeeded.
    int close_now() { return ::close(release()); }
};

Error os_errno_error(int err) {
    return Error(os_error_text(err));
}

// NOT_REGULAR_FILE is -1 and no errno, so it gets its fixed text here and does not reach describe.
Error open_error(int err, ErrnoText describe) {
    return err == NOT_REGULAR_FILE ? Error(NOT_REGULAR_FILE_TEXT) : Error(describe(err));
}

// Opens a brand-new file: O_EXCL never follows a link left at that name.
Result<int> create_fresh(const fs::path& path, mode_t mode) {
    std::error_code ec;
    // The result is ignored on purpose: if something could not be removed, the exclusive open
    // below fails and reports it.
    fs::remove(path, ec);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0)
        return fail(os_errno_error(errno));
    return fd;
}

Status rename_over(const fs::path& tmp, const fs::path& target) {
    if (std::rename(tmp.c_str(), target.c_str()) != 0) {
        // Saved first, since unlink may overwrite errno.
        const int err = errno;
        ::unlink(tmp.c_str());
        return fail(os_errno_error(err));
    }
    return ok_status();
}

}  // namespace

bool write_all(int fd, std::string_view bytes) {
    const char* data = bytes.data();
    std::size_t size = bytes.size();
    while (size > 0) {
        // write may take only part: if 60 of 100 bytes go through, the next round starts at byte
        // 60 with 40 left.
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

Result<int, int> open_regular_for_reading(const fs::path& path) {
    // Without O_NONBLOCK the open of a FIFO itself waits for a writer.
    Fd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (f.fd < 0)
        return fail(errno);
    struct stat st {};
    // The checks run on the open descriptor and not on the path, so they describe the very file
    // that is returned even if the name is replaced meanwhile. A folder opens for reading without
    // error, which is why it needs its own check.
    if (::fstat(f.fd, &st) != 0)
        return fail(errno);
    if (S_ISDIR(st.st_mode))
        return fail(EISDIR);
    if (!S_ISREG(st.st_mode))
        return fail(NOT_REGULAR_FILE);
    // O_NONBLOCK was needed only for the open; callers are promised a blocking descriptor.
    const int flags = ::fcntl(f.fd, F_GETFL);
    if (flags < 0 || ::fcntl(f.fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        return fail(errno);
    // Gives up ownership, so f's destructor does not close the descriptor being returned.
    return f.release();
}

Result<std::string> read_file(const fs::path& path, ErrnoText describe) {
    auto opened = open_regular_for_reading(path);
    if (!opened)
        return fail(open_error(opened.error(), describe));
    Fd f(*opened);
    std::string out;
    struct stat st {};
    // The size is only a hint for reserving memory: the file may grow or shrink, and some special
    // files report 0, so the loop reads until read returns 0.
    if (::fstat(f.fd, &st) == 0 && st.st_size > 0)
        out.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    while (true) {
        const ssize_t n = ::read(f.fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(describe(errno));
        }
        if (n == 0)
            break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

std::string temporary_name() {
    // The zero-padded number always has 16 digits, making 5 + 16 + 4 = 25 characters, the length
    // is_temporary_name tests for.
    return fmt::format(".kev-{:016x}.tmp", digest::random_u64());
}

bool is_temporary_name(std::string_view name) {
    auto hex_run = [&](std::size_t from) {
        if (from + 16 > name.size())
            return false;
        for (std::size_t i = from; i < from + 16; ++i) {
            const char c = name[i];
            // Upper-case digits do not count, since {:016x} writes lower case.
            if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
                return false;
        }
        return true;
    };
    if (name.size() < 4 || name.substr(name.size() - 4) != ".tmp" || name.front() != '.')
        return false;
    // The longer form is measured from the end: ".a." plus 16 digits plus ".tmp" has 23
    // characters, with the dot at 23 - 21 = 2 and the digits from 23 - 20 = 3.
    if (name.size() == 25 && name.substr(0, 5) == ".kev-")
        return hex_run(5);
    // ".{name}.{hex}.tmp": a non-empty name before the dot that precedes the digits.
    return name.size() >= 1 + 1 + 1 + 16 + 4 && name[name.size() - 21] == '.' &&
           hex_run(name.size() - 20);
}

Status write_file_atomic(const fs::path& path, std::string_view bytes) {
    // It must lie in the target's folder, because rename cannot move a file to another file
    // system.
    const fs::path tmp = path.parent_path() / temporary_name();
    Fd f(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (f.fd < 0)
        return fail(errno_text(errno));
    // err arrives by value, so the close and unlink here cannot change the code that is reported.
    auto give_up = [&](int err) -> Status {
        ::close(f.release());
        ::unlink(tmp.c_str());
        return fail(errno_text(err));
    };
    // Keep the permissions of a file being replaced (secrets files stay private).
    struct stat old {};
    // Done before the first byte is written, so the content does not sit under wider permissions
    // meanwhile. The mask drops the file-type bits; a new target keeps 0644 less the umask.
    if (::stat(path.c_str(), &old) == 0)
        ::fchmod(f.fd, old.st_mode & 07777);
    if (!write_all(f.fd, bytes))
        return give_up(errno);
    // The data must reach the disk before the rename, or a crash could leave the new name on
    // incomplete content.
    if (::fsync(f.fd) != 0)
        return give_up(errno);
    // close can report a late write error, so its result counts; f is already emptied and will not
    // close again.
    if (f.close_now() != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        return fail(errno_text(err));
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        return fail(errno_text(err));
    }
    // Make the rename itself durable.
    const auto dir = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    // Best effort: the new content is already in place, so a failure here does not turn the result
    // into an error.
    Fd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (d.fd >= 0)
        ::fsync(d.fd);
    return ok_status();
}

Status write_with_tmp_suffix(const fs::path& target, std::string_view bytes,
                             const std::string& tmp_suffix) {
    fs::path tmp = target;
    // += joins without a separator, so "a.json" becomes "a.json.tmp"; / would make the suffix a
    // path part.
    tmp += tmp_suffix;
    auto created = create_fresh(tmp, 0644);
    if (!created)
        return fail(created.error());
    Fd f(*created);
    // If the write fails, || skips fsync, so errno still belongs to the call that failed.
    if (!write_all(f.fd, bytes) || ::fsync(f.fd) != 0) {
        const int err = errno;
        f.close_now();
        ::unlink(tmp.c_str());
        return fail(os_errno_error(err));
    }
    if (f.close_now() != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        return fail(os_errno_error(err));
    }
    return rename_over(tmp, target);
}

Status copy_file_replacing(const fs::path& src, const fs::path& target) {
    auto opened = open_regular_for_reading(src);
    if (!opened)
        return fail(open_error(opened.error(), os_error_text));
    Fd in(*opened);
    // Supplies the copy's permission bits and modification time. The time is set after the last
    // write, because each write would move it again.
    struct stat st {};
    if (::fstat(in.fd, &st) != 0)
        return fail(os_errno_error(errno));
    if (S_ISDIR(st.st_mode))
        return fail(os_errno_error(EISDIR));
    // A hidden name of its own, so no file of the user's beside the target is touched.
    const fs::path tmp = target.parent_path() / temporary_name();
    // The mask drops the set-user-ID, set-group-ID and sticky bits, and the umask may narrow the
    // rest.
    auto created = create_fresh(tmp, static_cast<mode_t>(st.st_mode & 0777));
    if (!created)
        return fail(created.error());
    Fd out(*created);
    auto abandon = [&](int err) -> Status {
        out.close_now();
        ::unlink(tmp.c_str());
        return fail(os_errno_error(err));
    };
    char buf[1 << 16];
    for (;;) {
        const ssize_t n = ::read(in.fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return abandon(errno);
        }
        if (n == 0)
            break;
        if (!write_all(out.fd, std::string_view(buf, static_cast<std::size_t>(n))))
            return abandon(errno);
    }
    // Carrying the last-write time over is best effort: a copy without it still counts. The
    // access time stays the copy's own.
    const struct timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
    (void)::futimens(out.fd, times);
    if (out.close_now() != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        return fail(os_errno_error(err));
    }
    return rename_over(tmp, target);
}

std::optional<FolderHandle> FolderHandle::open(const fs::path& folder) {
    // O_DIRECTORY makes the open fail for anything that is not a folder.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    return FolderHandle(fd);
}

std::optional<FolderHandle> FolderHandle::open_plain(const fs::path& folder) {
    // O_NOFOLLOW refuses a link only in the last part of the path; links before it are still
    // followed.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    return FolderHandle(fd);
}

FolderHandle& FolderHandle::operator=(FolderHandle&& o) noexcept {
    // Without this test a self-move would close the descriptor and leave the handle empty.
    if (this != &o) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = o.fd_;
        o.fd_ = -1;
    }
    return *this;
}

FolderHandle::~FolderHandle() {
    if (fd_ >= 0)
        ::close(fd_);
}

bool FolderHandle::exists(const std::string& relative) const {
    struct stat st {};
    // Flag 0 follows links, so a dangling link counts as absent. The path must be relative: an
    // absolute one would ignore fd_.
    return ::fstatat(fd_, relative.c_str(), &st, 0) == 0;
}

std::optional<FolderHandle> FolderHandle::open_plain_folder(const std::string& relative) const {
    const int fd = ::openat(fd_, relative.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    // The new handle owns its own descriptor and stays usable after this one is closed.
    return FolderHandle(fd);
}

}  // namespace kev::fileio
