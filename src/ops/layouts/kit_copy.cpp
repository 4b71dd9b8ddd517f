/*
 * Copies one file to a target by way of a dot-named temporary in the same folder, which takes the
 * target's name only once the data, the size check and the close have all succeeded. The bytes
 * move inside the kernel where that is offered and through a buffer otherwise. Failed steps come
 * back as errno values, which copy_page_into_kit turns into a Status after removing the temporary
 * it had opened.
 */
#include "ops/layouts/kit_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include "util/file_io.h"

namespace kev::ops::layouts {

namespace fs = std::filesystem;

namespace {

class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { close_now(); }
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }
    // Hands back close's result, which the destructor cannot; fd_ becomes -1, so a later call or
    // the destructor closes nothing twice.
    int close_now() {
        const int rc = fd_ >= 0 ? ::close(fd_) : 0;
        fd_ = -1;
        return rc;
    }

  private:
    int fd_;
};

Status os_failure(int err) {
    return fail(Error(fileio::os_error_text(err)));
}

// Returns 0 or the errno of the failed step.
int copy_data(int in, int out, off_t size) {
    bool in_kernel = true;
    off_t left = size;
    while (in_kernel && left > 0) {
        // Null offsets make both descriptors' own positions advance, so the read loop below
        // resumes exactly where this stops.
        const ssize_t n =
            ::copy_file_range(in, nullptr, out, nullptr, static_cast<size_t>(left), 0);
        if (n > 0) {
            left -= n;
        } else if (n == 0) {
            break;  // the source ended early: whatever is left is read below
        } else if (errno == EINTR) {
            continue;
        } else if (left == size &&
                   (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL)) {
            in_kernel = false;  // not offered here: copy through a buffer instead
        } else {
            return errno;
        }
    }
    char buf[1 << 16];
    // Runs after a full kernel copy too, and then normally meets end of file at once. If a
    // 100-byte source has grown to 120, the extra 20 are copied here and the caller's size check
    // rejects the result.
    for (;;) {
        const ssize_t n = ::read(in, buf, sizeof buf);
        if (n == 0)
            return 0;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (!fileio::write_all(out, std::string_view(buf, static_cast<std::size_t>(n))))
            return errno;
    }
}

}  // namespace

Status copy_page_into_kit(const fs::path& src, const fs::path& target) {
    Fd in(::open(src.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.ok())
        return os_failure(errno);
    struct stat st {};
    if (::fstat(in.get(), &st) != 0)
        return os_failure(errno);
    if (S_ISDIR(st.st_mode))
        return os_failure(EISDIR);
    // For "p1.jpg" this is ".p1.jpg.part"; sharing the target's folder lets the final rename
    // replace it in one step.
    const fs::path tmp = target.parent_path() / ("." + target.filename().string() + ".part");
    // O_EXCL never opens through a link left at that name; a leftover file is replaced.
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC;
    int fd = ::open(tmp.c_str(), flags, 0644);
    if (fd < 0 && errno == EEXIST && ::unlink(tmp.c_str()) == 0)
        fd = ::open(tmp.c_str(), flags, 0644);
    Fd out(fd);
    if (!out.ok())
        return os_failure(errno);
    if (const int err = copy_data(in.get(), out.get(), st.st_size)) {
        out.close_now();
        ::unlink(tmp.c_str());
        return os_failure(err);
    }
    // A source cut while it was read would leave a short copy that still looks like a page.
    struct stat written {};
    if (::fstat(out.get(), &written) != 0 || written.st_size != st.st_size) {
        out.close_now();
        ::unlink(tmp.c_str());
        return fail(Error("страница скопирована не целиком"));
    }
    // Keeps the source's modification time and leaves the access time alone; a failure here does
    // not fail the copy.
    const struct timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
    (void)::futimens(out.get(), times);
    // Closed before the rename because close may report a delayed write error.
    if (out.close_now() != 0) {
        // Saved first, as unlink may overwrite errno.
        const int err = errno;
        ::unlink(tmp.c_str());
        return os_failure(err);
    }
    if (std::rename(tmp.c_str(), target.c_str()) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        return os_failure(err);
    }
    return ok_status();
}

}  // namespace kev::ops::layouts
