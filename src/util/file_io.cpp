#include "util/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "util/digest.h"

namespace kev::fileio {

namespace {

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0)
            ::close(fd);
    }
    int release() {
        int f = fd;
        fd = -1;
        return f;
    }
};

}  // namespace

std::string errno_text(int err) {
    char buf[256];
    // GNU strerror_r may return a static string instead of filling buf.
    const char* s = strerror_r(err, buf, sizeof buf);
    return fmt::format("{} (os error {})", s, err);
}

Result<int, int> open_regular_for_reading(const std::filesystem::path& path) {
    // Without O_NONBLOCK the open of a FIFO itself waits for a writer.
    Fd f;
    f.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (f.fd < 0)
        return fail(errno);
    struct stat st {};
    if (::fstat(f.fd, &st) != 0)
        return fail(errno);
    if (S_ISDIR(st.st_mode))
        return fail(EISDIR);
    if (!S_ISREG(st.st_mode))
        return fail(NOT_REGULAR_FILE);
    const int flags = ::fcntl(f.fd, F_GETFL);
    if (flags < 0 || ::fcntl(f.fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        return fail(errno);
    return f.release();
}

Result<std::string> read_file(const std::filesystem::path& path) {
    Fd f;
    auto opened = open_regular_for_reading(path);
    if (!opened) {
        return fail(opened.error() == NOT_REGULAR_FILE ? std::string(NOT_REGULAR_FILE_TEXT)
                                                       : errno_text(opened.error()));
    }
    f.fd = *opened;
    struct stat st {};
    ::fstat(f.fd, &st);
    std::string out;
    if (st.st_size > 0)
        out.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    while (true) {
        const ssize_t n = ::read(f.fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(errno_text(errno));
        }
        if (n == 0)
            break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

std::string temporary_name() {
    return fmt::format(".kev-{:016x}.tmp", digest::random_u64());
}

bool is_temporary_name(std::string_view name) {
    auto hex_run = [&](std::size_t from) {
        if (from + 16 > name.size())
            return false;
        for (std::size_t i = from; i < from + 16; ++i) {
            const char c = name[i];
            if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
                return false;
        }
        return true;
    };
    if (name.size() < 4 || name.substr(name.size() - 4) != ".tmp" || name.front() != '.')
        return false;
    if (name.size() == 25 && name.substr(0, 5) == ".kev-")
        return hex_run(5);
    // ".{name}.{hex}.tmp": a non-empty name before the dot that precedes the digits.
    return name.size() >= 1 + 1 + 1 + 16 + 4 && name[name.size() - 21] == '.' &&
           hex_run(name.size() - 20);
}

Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes) {
    const std::filesystem::path tmp = path.parent_path() / temporary_name();
    Fd f;
    f.fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (f.fd < 0)
        return fail(errno_text(errno));
    auto give_up = [&](int err) -> Status {
        ::close(f.release());
        ::unlink(tmp.c_str());
        return fail(errno_text(err));
    };
    // Keep the permissions of a file being replaced (secrets files stay private).
    struct stat old {};
    if (::stat(path.c_str(), &old) == 0)
        ::fchmod(f.fd, old.st_mode & 07777);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(f.fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return give_up(errno);
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(f.fd) != 0)
        return give_up(errno);
    if (::close(f.release()) != 0) {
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
    const auto dir = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
    Fd d;
    d.fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d.fd >= 0)
        ::fsync(d.fd);
    return ok_status();
}

}  // namespace kev::fileio
