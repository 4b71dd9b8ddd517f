/*
 * Keeps, for each target below the order folder, a chain of the copies noted for it, in memory and
 * as lines appended to a file. Construction settles the file's place and reads it; after that
 * note() adds to both, and the queries answer from memory, going back to the stored text where a
 * full hash is needed. Each lookup goes through key_of, so a target has to be spelled below the
 * same real root each time. unchanged() compares stamps alone, while held_by() needs the target's
 * hash, which read_file_state gets by reading the whole file.
 */
#include "ops/files/copy_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "ops/files/copy_record_lines.h"
#include "ops/files/local_files.h"
#include "util/digest.h"
#include "util/file_io.h"

namespace kev::ops::files {

namespace fs = std::filesystem;

namespace {

constexpr const char* URL_PREFIX = "url:";

// weakly_canonical follows the links of the part that exists and takes the rest as text, so a path
// that is not there yet works too. On an error p comes back as it was given.
fs::path real_of(const fs::path& p) {
    std::error_code ec;
    fs::path real = fs::weakly_canonical(fs::absolute(p, ec), ec);
    return ec ? p : real;
}

// The record's place, never where a link leads: absent when album/ leads outside the order.
std::optional<fs::path> record_path(const fs::path& root) {
    auto real = write_target_inside(root, root / "album" / COPY_RECORD_NAME);
    if (!real)
        return std::nullopt;
    return *real;
}

}  // namespace

std::optional<FileState> read_file_state(const fs::path& file, bool follow) {
    // Without O_NONBLOCK, opening a named pipe would wait for a writer; this way the open returns
    // and the check for a plain file turns it away.
    const int fd =
        ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (follow ? 0 : O_NOFOLLOW));
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    digest::Sha256 sha;
    char buf[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0)
            break;
        sha.update(std::string_view(buf, static_cast<std::size_t>(n)));
    }
    ::close(fd);
    FileState out;
    out.size = static_cast<std::uint64_t>(st.st_size);
    // Seconds are widened to 64 bits before multiplying: 2 s and 5 ns give 2'000'000'005.
    out.mtime_ns =
        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    out.sha256 = digest::hex(sha.finish());
    return out;
}

FileState bytes_state(const std::string& bytes) {
    return FileState{bytes.size(), 0, digest::sha256_hex(bytes)};
}

FileStamp stamp_of_stat(const struct stat& st) {
    return FileStamp{
        static_cast<std::uint64_t>(st.st_size),
        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
        static_cast<std::uint64_t>(st.st_ino),
        static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec};
}

// Without follow, lstat describes the link itself, which is no plain file, so a link gives
// nothing.
std::optional<FileStamp> stamp_of(const fs::path& file, bool follow) {
    struct stat st {};
    if ((follow ? ::stat(file.c_str(), &st) : ::lstat(file.c_str(), &st)) != 0 ||
        !S_ISREG(st.st_mode))
        return std::nullopt;
    return stamp_of_stat(st);
}

CopyRecord::CopyRecord(const fs::path& real_root)
    : CopyRecord(real_root, COPY_RECORD_BASE_LIMIT, false) {}

// The cap of 1 << 30 holds whatever limit is passed, which also keeps each offset in the file
// within the 32 bits of Line::at. Without a file nothing is read, and the record lives in memory
// only.
CopyRecord::CopyRecord(const fs::path& real_root, std::uint64_t limit, bool compact)
    : real_root_(real_root), file_(record_path(real_root)) {
    // Past a gigabyte no list of an order's files makes a record fit.
    if (file_)
        read(*file_, std::min<std::uint64_t>(limit, 1u << 30), compact);
}
// Works on the text alone: with root /o, "/o/album/x/../1.jpg" gives "album/1.jpg". Links are not
// followed here, so the caller passes a real path, or one file would get two keys.
std::string CopyRecord::key_of(const fs::path& target) const {
    return target.lexically_normal().lexically_relative(real_root_).generic_string();
}

void CopyRecord::note(const fs::path& target, const CopiedFile& copied) {
    const std::string key = key_of(target);
    auto& entries = entry_of(key).second;
    // Only the latest line is compared. A copy that matches an earlier, superseded line is noted
    // again, because it has to become the latest for latest() and unchanged() to answer from it.
    if (entries.latest != NONE) {
        const Line& last = lines_[entries.latest];
        const LatestStamps& s = entries.stamps;
        if (source_of(last) == copied.source && last.size == copied.state.size &&
            last.sha_key == sha_key_of(copied.state.sha256) &&
            s.mtime_ns == copied.state.mtime_ns && s.source_ino == copied.source_ino &&
            s.source_ctime_ns == copied.source_ctime_ns && last.target_ino == copied.target_ino &&
            s.target_ctime_ns == copied.target_ctime_ns) {
            // sha_key is only a 64-bit number made from the hash, so equal keys do not prove equal
            // bytes; the full hash decides. If the line can't be read back, the copy is simply
            // noted again.
            const auto full = full_of(last);
            if (full && full->state.sha256 == copied.state.sha256)
                return;
        }
    }
    // Pushed before keep(), which is given the place just filled: the first note gets 0. NOTED in
    // place of a length tells that the place is one in noted_, not an offset in the file. Memory
    // is updated even if the file can't be written below.
    noted_.push_back(copied);
    keep(entries, copied.source, copied.state.sha256, copied,
         static_cast<std::uint32_t>(noted_.size() - 1), NOTED);
    const auto& file = file_;
    if (!file)
        return;
    // A kill leaves the page cache to the kernel, so the line survives it without a flush;
    // a flush per photo would cost more than the copy.
    constexpr int flags = O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    // O_APPEND puts each write at the file's current end, so copies running side by side do not
    // overwrite each other's lines. Reading is needed as well, for the look at the last byte.
    int fd = ::open(file->c_str(), flags, 0644);
    if (fd < 0 && errno == ELOOP && ::unlink(file->c_str()) == 0) {
        // A link planted in the record's place is dropped, never followed: a new one begins.
        fd = ::open(file->c_str(), flags | O_EXCL, 0644);
    }
    if (fd < 0)
        return;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return;
    }
    std::string line = record_line(key, copied);
    // A line cut short (a full disk) is closed first, so that it does not swallow this one.
    char last = '\n';
    // A file ending in "ab" without a line end gets "\n" and then the new line, so only the cut
    // line is lost. An empty file leaves last at '\n' and adds nothing.
    if (st.st_size > 0 && ::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n')
        line.insert(line.begin(), '\n');
    (void)fileio::write_all(fd, line);
    ::close(fd);
}

std::optional<CopiedFile> CopyRecord::held_by(const fs::path& target, const FileState& now) const {
    const auto found = by_target_.find(key_of(target));
    if (found == by_target_.end())
        return std::nullopt;
    const std::uint64_t key = sha_key_of(now.sha256);
    // Walks from the newest line back, so the latest matching copy wins. Size and sha_key sort out
    // most lines cheaply before the full hash is fetched. line_at may parse a line on the way, so
    // this const method can still change the mutable members.
    for (std::uint32_t i = found->second.latest; i != NONE; i = lines_[i].earlier) {
        const Line& n = line_at(i);
        if (n.unreadable || n.size != now.size || n.sha_key != key)
            continue;
        if (auto full = full_of(n); full && full->state.sha256 == now.sha256)
            return full;
    }
    return std::nullopt;
}

bool CopyRecord::knows(const fs::path& target) const {
    return by_target_.count(key_of(target)) > 0;
}

std::optional<CopiedFile> CopyRecord::latest(const fs::path& target) const {
    const auto found = by_target_.find(key_of(target));
    if (found == by_target_.end() || found->second.latest == NONE)
        return std::nullopt;
    // Read from lines_ directly, without line_at: settle_latest has already read each target's
    // latest line whole.
    return full_of(lines_[found->second.latest]);
}

bool CopyRecord::unchanged(const fs::path& target, const std::string& source_text,
                           const FileStamp& source_now, const FileStamp& target_now) const {
    const auto found = by_target_.find(key_of(target));
    if (found == by_target_.end() || found->second.latest == NONE)
        return false;
    const Line& c = lines_[found->second.latest];
    const LatestStamps& s = found->second.stamps;
    // A zero means the stamp was not noted. A line written before the target took its name has no
    // target change time, so it never counts as unchanged and the files have to be read.
    if (source_of(c) != source_text || s.source_ino == 0 || c.target_ino == 0 ||
        s.target_ctime_ns == 0)
        return false;
    // One noted size and modification time stand for both files, so this holds only where the copy
    // carried the source's time over to the target.
    return source_now.size == c.size && source_now.mtime_ns == s.mtime_ns &&
           source_now.ino == s.source_ino && source_now.ctime_ns == s.source_ctime_ns &&
           target_now.size == c.size && target_now.mtime_ns == s.mtime_ns &&
           target_now.ino == c.target_ino && target_now.ctime_ns == s.target_ctime_ns;
}

std::string CopyRecord::source_text(const fs::path& source) const {
    return source_text_of_real(real_of(source));
}

std::string CopyRecord::source_text_of_real(const fs::path& real) const {
    const fs::path inside = real.lexically_relative(real_root_);
    // With root /o, "/o/album/a.jpg" becomes "album/a.jpg", which stays true when the order folder
    // moves; "/p/a.jpg" would begin with ".." and is kept absolute.
    if (!inside.empty() && *inside.begin() != "..")
        return inside.generic_string();
    return real.generic_string();
}

std::optional<fs::path> CopyRecord::source_path(const std::string& text) const {
    if (text.empty() || text.starts_with(URL_PREFIX))
        return std::nullopt;
    const fs::path p(text);
    // Undoes source_text: relative texts are put back below the root. Whether the file still
    // exists is not checked.
    return p.is_absolute() ? p : real_root_ / p;
}

}  // namespace kev::ops::files
