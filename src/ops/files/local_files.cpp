#include "ops/files/local_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include <fmt/format.h>

#include "ops/files/os_error.h"
#include "util/digest.h"
#include "util/file_io.h"

namespace kev::ops::files {

namespace fs = std::filesystem;

namespace {

class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }
    // Closes now and reports whether the close itself succeeded.
    int close_now() {
        const int rc = ::close(fd_);
        fd_ = -1;
        return rc;
    }

  private:
    int fd_;
};

Error errno_error(int err) {
    return Error(os_error_text(err));
}

Error open_error(int err) {
    return err == fileio::NOT_REGULAR_FILE ? Error(fileio::NOT_REGULAR_FILE_TEXT)
                                           : errno_error(err);
}

bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

fs::path tmp_path_for(const fs::path& target, const std::string& suffix) {
    fs::path tmp = target;
    tmp += suffix;
    return tmp;
}

// Opens a brand-new file: O_EXCL never follows a link left at that name.
Result<int> create_fresh(const fs::path& path, mode_t mode) {
    std::error_code ec;
    fs::remove(path, ec);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
        return fail(errno_error(errno));
    }
    return fd;
}

Status rename_over(const fs::path& tmp, const fs::path& target) {
    if (std::rename(tmp.c_str(), target.c_str()) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        return fail(errno_error(err));
    }
    return ok_status();
}

bool is_below_or_same(const fs::path& root, const fs::path& path) {
    auto r = root.begin();
    auto p = path.begin();
    for (; r != root.end(); ++r, ++p) {
        if (r->empty() && std::next(r) == root.end()) {
            return true;  // root spelled with a trailing separator
        }
        if (p == path.end() || *r != *p) {
            return false;
        }
    }
    return true;
}

}  // namespace

Result<std::vector<fs::path>> sorted_entries(const fs::path& dir) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) {
        return fail(Error(os_error_text(ec)));
    }
    std::vector<fs::path> out;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) {
            break;
        }
        out.push_back(it->path());
    }
    if (ec) {
        return fail(Error(os_error_text(ec)));
    }
    std::sort(out.begin(), out.end(), [](const fs::path& a, const fs::path& b) {
        return a.filename().native() < b.filename().native();
    });
    return out;
}

Result<std::string> read_file_bytes(const fs::path& path) {
    auto opened = fileio::open_regular_for_reading(path);
    if (!opened) {
        return fail(open_error(opened.error()));
    }
    Fd fd(*opened);
    std::string out;
    struct stat st {};
    if (::fstat(fd.get(), &st) == 0 && st.st_size > 0) {
        out.reserve(static_cast<std::size_t>(st.st_size));
    }
    char buf[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail(errno_error(errno));
        }
        if (n == 0) {
            break;
        }
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

Status write_with_tmp_suffix(const fs::path& target, std::string_view bytes,
                             const std::string& tmp_suffix) {
    const fs::path tmp = tmp_path_for(target, tmp_suffix);
    auto created = create_fresh(tmp, 0644);
    if (!created) {
        return fail(created.error());
    }
    Fd fd(*created);
    if (!write_all(fd.get(), bytes.data(), bytes.size()) || ::fsync(fd.get()) != 0) {
        const int err = errno;
        fd.close_now();
        ::unlink(tmp.c_str());
        return fail(errno_error(err));
    }
    if (fd.close_now() != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        return fail(errno_error(err));
    }
    return rename_over(tmp, target);
}

Status copy_file_replacing(const fs::path& src, const fs::path& target) {
    auto opened = fileio::open_regular_for_reading(src);
    if (!opened) {
        return fail(open_error(opened.error()));
    }
    Fd in(*opened);
    struct stat st {};
    if (::fstat(in.get(), &st) != 0) {
        return fail(errno_error(errno));
    }
    if (S_ISDIR(st.st_mode)) {
        return fail(errno_error(EISDIR));
    }
    // A hidden name of its own, so no file of the user's beside the target is touched.
    const fs::path tmp = target.parent_path() / fileio::temporary_name();
    auto created = create_fresh(tmp, static_cast<mode_t>(st.st_mode & 0777));
    if (!created) {
        return fail(created.error());
    }
    Fd out(*created);
    auto abandon = [&](int err) -> Status {
        out.close_now();
        ::unlink(tmp.c_str());
        return fail(errno_error(err));
    };
    char buf[1 << 16];
    for (;;) {
        const ssize_t n = ::read(in.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return abandon(errno);
        }
        if (n == 0) {
            break;
        }
        if (!write_all(out.get(), buf, static_cast<std::size_t>(n))) {
            return abandon(errno);
        }
    }
    // Carrying the last-write time over is best effort: a copy without it still counts. The
    // access time stays the copy's own.
    const struct timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
    (void)::futimens(out.get(), times);
    if (out.close_now() != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        return fail(errno_error(err));
    }
    return rename_over(tmp, target);
}

Result<fs::path> write_target_inside(const fs::path& root, const fs::path& target) {
    std::error_code ec;
    const fs::path real_root = fs::weakly_canonical(fs::absolute(root, ec), ec);
    if (ec) {
        return fail(Error(os_error_text(ec)));
    }
    const fs::path real = fs::weakly_canonical(fs::absolute(target, ec), ec);
    if (ec) {
        return fail(Error(os_error_text(ec)));
    }
    if (!is_below_or_same(real_root, real)) {
        return fail(Error(fmt::format("путь ведёт за пределы папки заказа ({})", real.string())));
    }
    return real;
}

void create_dirs_inside(const fs::path& root, const fs::path& dir) {
    auto real = write_target_inside(root, dir);
    if (!real) {
        return;
    }
    std::error_code ec;
    fs::create_directories(*real, ec);
}

}  // namespace kev::ops::files
