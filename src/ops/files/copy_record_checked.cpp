/*
 * Keeps a small JSON fingerprint of the copy record in a sibling file and compares it with a later
 * stat. CopyRecord::read asks for the comparison before it judges lines, then renews the note when
 * compact_read succeeds and removes it when that fails.
 */
#include "ops/files/copy_record_checked.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <system_error>

#include <nlohmann/json.hpp>

#include "util/file_io.h"
#include "util/json.h"

namespace kev::ops::files {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

fs::path note_of(const fs::path& record) {
    return fs::path(record.native() + COPY_RECORD_CHECKED_SUFFIX);
}

std::int64_t nanoseconds(const struct timespec& t) {
    // One integer makes equality exact: 2 s and 5 ns give 2000000005.
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

json identity_of(const struct stat& st) {
    return json{{"ctime", nanoseconds(st.st_ctim)},
                {"dev", static_cast<std::uint64_t>(st.st_dev)},
                {"ino", static_cast<std::uint64_t>(st.st_ino)},
                {"mtime", nanoseconds(st.st_mtim)},
                {"size", static_cast<std::uint64_t>(st.st_size)}};
}

}  // namespace

bool record_as_checked(const fs::path& record, const struct stat& st) {
    // A note planted as a link, or grown past a note's size, is no note.
    const int fd = ::open(note_of(record).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    char buf[512];
    ssize_t n = -1;
    do {
        n = ::read(fd, buf, sizeof buf);
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    // A full buffer may be only the start of a longer file, so 511 bytes is the most accepted.
    if (n <= 0 || static_cast<std::size_t>(n) == sizeof buf)
        return false;
    const auto note = kev::json::parse(std::string_view(buf, static_cast<std::size_t>(n)));
    return note && *note == identity_of(st);
}

void note_record_checked(const fs::path& record) {
    struct stat st {};
    // Looked at afresh, since the compaction may have replaced the file after the caller's fstat.
    if (::lstat(record.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        forget_record_checked(record);
        return;
    }
    // Best effort: without the note the next step looks at every line again.
    (void)fileio::write_file_atomic(note_of(record),
                                    kev::json::dump_compact(identity_of(st)) + "\n");
}

void forget_record_checked(const fs::path& record) {
    // Taking the error code keeps a failed removal from throwing; the outcome is ignored.
    std::error_code ec;
    fs::remove(note_of(record), ec);
}

}  // namespace kev::ops::files
