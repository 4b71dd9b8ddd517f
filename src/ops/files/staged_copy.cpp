/*
 * Reads a source once, hashing its bytes while writing them to a temporary file in the target's
 * folder, and leaves the rename to a second call. stage() returns an object that owns the
 * temporary file: place() hands it over to the target's name, and an object destroyed without that
 * removes it. An empty staged_ means there is nothing to remove, so the code clears it wherever
 * the object owns no such file.
 */
#include "ops/files/staged_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "util/digest.h"
#include "util/file_io.h"

namespace kev::ops::files {

namespace fs = std::filesystem;

namespace {

// One whole number, so that two stamps compare directly: 2 s and 5 ns give 2000000005.
std::int64_t stamp_nanoseconds(const struct timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// Closes a descriptor once, on every way out.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0)
            ::close(fd);
    }
    int close_now() {
        const int rc = ::close(fd);
        // Forgotten even when close fails, or the destructor would close a number that may by then
        // belong to another file.
        fd = -1;
        return rc;
    }
};

}  // namespace

Result<StagedCopy, CopyFault> StagedCopy::stage(const fs::path& source, const fs::path& target) {
    auto opened = fileio::open_regular_for_reading(source);
    if (!opened)
        return fail(CopyFault{false, opened.error()});
    Fd in(*opened);
    struct stat st {};
    if (::fstat(in.fd, &st) != 0)
        return fail(CopyFault{false, errno});
    StagedCopy out;
    // A hidden name of its own, so no file of the user's beside the target is touched.
    out.staged_ = target.parent_path() / fileio::temporary_name();
    const int made = ::open(out.staged_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                            static_cast<mode_t>(st.st_mode & 0777));
    if (made < 0) {
        // O_EXCL refuses a name already in use; that file is not this object's, so the destructor
        // must not unlink it.
        out.staged_.clear();
        return fail(CopyFault{true, errno});
    }
    Fd staged(made);
    digest::Sha256 sha;
    std::vector<char> buf(1 << 17);
    for (;;) {
        const ssize_t n = ::read(in.fd, buf.data(), buf.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(CopyFault{false, errno});
        if (n == 0)
            break;
        const std::string_view bytes(buf.data(), static_cast<std::size_t>(n));
        if (!fileio::write_all(staged.fd, bytes))
            return fail(CopyFault{true, errno});
        sha.update(bytes);
    }
    // Carrying the last-write time over is best effort: a copy without it still counts, and
    // the record then notes the time the file has.
    const struct timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
    (void)::futimens(staged.fd, times);
    struct stat written {};
    if (::fstat(staged.fd, &written) != 0)
        written = st;
    // Close can report a write error held back until now, so it is checked before the copy counts
    // as made.
    if (staged.close_now() != 0)
        return fail(CopyFault{true, errno});
    out.target_ = target;
    out.copied_.state.size = static_cast<std::uint64_t>(st.st_size);
    out.copied_.state.mtime_ns = stamp_nanoseconds(written.st_mtim);
    out.copied_.state.sha256 = digest::hex(sha.finish());
    out.copied_.source_ino = static_cast<std::uint64_t>(st.st_ino);
    out.copied_.source_ctime_ns = stamp_nanoseconds(st.st_ctim);
    out.copied_.target_ino = static_cast<std::uint64_t>(written.st_ino);
    // A source that changed while it was read is no stamp of these bytes.
    struct stat after {};
    if (::fstat(in.fd, &after) != 0 ||
        stamp_nanoseconds(after.st_ctim) != stamp_nanoseconds(st.st_ctim) ||
        after.st_size != st.st_size)
        out.copied_.source_ino = 0;
    return out;
}

StagedCopy::StagedCopy(StagedCopy&& other) noexcept
    : staged_(std::move(other.staged_)),
      target_(std::move(other.target_)),
      copied_(std::move(other.copied_)) {
    // A moved-from path may keep its text; it is cleared so that only the new owner unlinks the
    // file.
    other.staged_.clear();
}

StagedCopy::~StagedCopy() {
    if (!staged_.empty())
        ::unlink(staged_.c_str());
}

// Both names share a folder, so the rename takes the target's name in one step. On failure staged_
// stays set and the destructor removes the file.
std::optional<CopyFault> StagedCopy::place() {
    if (std::rename(staged_.c_str(), target_.c_str()) != 0)
        return CopyFault{true, errno};
    staged_.clear();
    return std::nullopt;
}

}  // namespace kev::ops::files
