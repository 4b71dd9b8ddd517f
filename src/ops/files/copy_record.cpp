#include "ops/files/copy_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "ops/files/copy_record_lines.h"
#include "ops/files/local_files.h"
#include "util/digest.h"
#include "util/file_io.h"
#include "util/json.h"

namespace kev::ops::files {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr const char* URL_PREFIX = "url:";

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

const char* const TOO_BIG_SUFFIX = ".too-big";

int hex_digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// The 32 bytes a SHA-256 in lower-case hex stands for; false for any other text.
bool pack_hex(std::string_view hex, char (&out)[32]) {
    if (hex.size() != 64)
        return false;
    for (std::size_t i = 0; i < 32; ++i) {
        const int high = hex_digit(hex[2 * i]);
        const int low = hex_digit(hex[2 * i + 1]);
        if (high < 0 || low < 0)
            return false;
        out[i] = static_cast<char>((high << 4) | low);
    }
    return true;
}

std::string hex_of(std::string_view bytes) {
    static const char DIGITS[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        out += DIGITS[b >> 4];
        out += DIGITS[b & 15];
    }
    return out;
}

// Streams the record's lines to take, one after the other; a line cut by a kill is the last.
// Returns false when the file is past limit (nothing is then read), with its size.
template <class Take>
bool stream_lines(const fs::path& file, std::uint64_t limit, std::uint64_t& size, Take take) {
    size = 0;
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return true;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return true;
    }
    size = static_cast<std::uint64_t>(st.st_size);
    if (size > limit) {
        ::close(fd);
        return false;
    }
    std::string pending;
    std::vector<char> buf(1 << 20);
    std::uint64_t total = 0;
    // Bounded as it is read too: a record that grows while it is read stops at the limit.
    while (total <= limit) {
        const ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        total += static_cast<std::uint64_t>(n);
        std::string_view chunk(buf.data(), static_cast<std::size_t>(n));
        std::size_t start = 0;
        for (std::size_t end; (end = chunk.find('\n', start)) != std::string_view::npos;
             start = end + 1) {
            if (pending.empty()) {
                take(chunk.substr(start, end - start));
            } else {
                pending.append(chunk.substr(start, end - start));
                take(std::string_view(pending));
                pending.clear();
            }
        }
        pending.append(chunk.substr(start));
    }
    ::close(fd);
    if (!pending.empty())
        take(std::string_view(pending));
    return true;
}

std::string megabytes(std::uint64_t bytes) {
    return fmt::format("{:.1f}", static_cast<double>(bytes) / (1 << 20));
}

// A record far past any order's is put where no copy reads it, so that every later step does
// not meet it again; the copies then fall back as for a damaged record.
std::string set_aside_too_big(const fs::path& root, const fs::path& file, std::uint64_t size,
                              std::uint64_t limit) {
    const fs::path aside = fs::path(file.native() + TOO_BIG_SUFFIX);
    const std::string name = std::string("album\\") + COPY_RECORD_NAME;
    if (::rename(file.c_str(), aside.c_str()) != 0)
        return fmt::format(
            "Запись копий {} слишком велика ({} МБ при пределе {} МБ) и не читается; отложить её "
            "не удалось ({}). Копии сверяются с файлами заново.",
            name, megabytes(size), megabytes(limit), fileio::os_error_text(errno));
    (void)root;
    return fmt::format(
        "Запись копий {} слишком велика ({} МБ при пределе {} МБ) — отложена как {}{}. Копии "
        "сверяются с файлами заново.",
        name, megabytes(size), megabytes(limit), name, TOO_BIG_SUFFIX);
}

}  // namespace

std::optional<FileState> read_file_state(const fs::path& file, bool follow) {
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

std::optional<FileStamp> stamp_of(const fs::path& file, bool follow) {
    struct stat st {};
    if ((follow ? ::stat(file.c_str(), &st) : ::lstat(file.c_str(), &st)) != 0 ||
        !S_ISREG(st.st_mode))
        return std::nullopt;
    return stamp_of_stat(st);
}

CopyRecord::CopyRecord(const fs::path& real_root)
    : CopyRecord(real_root, COPY_RECORD_BASE_LIMIT, false) {}

CopyRecord::CopyRecord(const fs::path& real_root, std::uint64_t limit, bool compact)
    : real_root_(real_root), file_(record_path(real_root)) {
    // Past a gigabyte no list of an order's files makes a record fit.
    if (file_)
        read(*file_, std::min<std::uint64_t>(limit, 1u << 30), compact);
}

void CopyRecord::read(const fs::path& file, std::uint64_t limit, bool compact) {
    std::size_t lines = 0;
    std::uint64_t size = 0;
    RecordLine line;
    // Room for what a record of this size holds, so that a long one is not moved in memory
    // again and again while it is read.
    struct stat st {};
    if (::lstat(file.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) <= limit) {
        texts_.reserve(static_cast<std::size_t>(st.st_size) / 2);
        all_.reserve(static_cast<std::size_t>(st.st_size) / 160);
    }
    // The lines of one target often come together: its entry is then not looked up again.
    std::string last_target;
    Entries* last_entries = nullptr;
    const bool read = stream_lines(file, limit, size, [&](std::string_view text) {
        if (!parse_record_line(text, line))
            return;
        ++lines;
        if (last_entries == nullptr || last_target != line.target) {
            auto it = by_target_.find(line.target);
            if (it == by_target_.end())
                it = by_target_.emplace(std::string(line.target), Entries{}).first;
            last_target.assign(line.target);
            last_entries = &it->second;
        }
        keep(*last_entries, line.source, line.sha256, line.copied);
    });
    if (!read) {
        notice_ = set_aside_too_big(real_root_, file, size, limit);
        return;
    }
    if (compact)
        compact_read(lines);
}

void CopyRecord::keep(Entries& entries, std::string_view source, std::string_view sha256,
                      const CopiedFile& numbers) {
    Noted n;
    // The lines of a target mostly name one source: its text is kept once.
    if (entries.latest != NONE && source_of(all_[entries.latest]) == source) {
        n.source_at = all_[entries.latest].source_at;
        n.source_size = all_[entries.latest].source_size;
    } else {
        n.source_at = static_cast<std::uint32_t>(texts_.size());
        n.source_size = static_cast<std::uint32_t>(source.size());
        texts_.append(source);
    }
    n.sha_at = static_cast<std::uint32_t>(texts_.size());
    char packed[32];
    // Kept as its bytes: half the memory of a long record's hashes, and quicker to compare.
    n.sha_packed = pack_hex(sha256, packed);
    const std::string_view kept = n.sha_packed ? std::string_view(packed, 32) : sha256;
    n.sha_size = static_cast<std::uint32_t>(kept.size());
    texts_.append(kept);
    n.size = numbers.state.size;
    n.mtime_ns = numbers.state.mtime_ns;
    n.source_ino = numbers.source_ino;
    n.source_ctime_ns = numbers.source_ctime_ns;
    n.target_ino = numbers.target_ino;
    n.target_ctime_ns = numbers.target_ctime_ns;
    n.earlier = entries.latest;
    all_.push_back(n);
    entries.latest = static_cast<std::uint32_t>(all_.size() - 1);
    ++entries.count;
}

bool CopyRecord::sha_is(const Noted& n, std::string_view hex) const {
    if (!n.sha_packed)
        return sha_of(n) == hex;
    char packed[32];
    return pack_hex(hex, packed) && sha_of(n) == std::string_view(packed, 32);
}

CopiedFile CopyRecord::copied_of(const Noted& n) const {
    CopiedFile c;
    c.source.assign(source_of(n));
    c.state.size = n.size;
    c.state.mtime_ns = n.mtime_ns;
    c.state.sha256 = n.sha_packed ? hex_of(sha_of(n)) : std::string(sha_of(n));
    c.source_ino = n.source_ino;
    c.source_ctime_ns = n.source_ctime_ns;
    c.target_ino = n.target_ino;
    c.target_ctime_ns = n.target_ctime_ns;
    return c;
}

void CopyRecord::compact_read(std::size_t lines) const {
    std::vector<const std::string*> targets;
    targets.reserve(by_target_.size());
    for (const auto& entry : by_target_)
        targets.push_back(&entry.first);
    std::sort(targets.begin(), targets.end(),
              [](const std::string* a, const std::string* b) { return *a < *b; });
    // What stays, target after target, and where each target's lines end in it.
    std::vector<const Noted*> kept_lines;
    std::vector<std::pair<const std::string*, std::size_t>> ends;
    std::vector<const Noted*> entries;
    // Lines dropped for a reason of their own. The line a copy notes before its file takes
    // the target's name goes once the line after it says where the file is, but alone it is
    // no reason to rewrite the record: a repeated copy leaves the file as it found it.
    std::size_t dropped = 0;
    for (const std::string* target : targets) {
        entries.clear();
        for (std::uint32_t i = by_target_.at(*target).latest; i != NONE; i = all_[i].earlier)
            entries.push_back(&all_[i]);
        std::reverse(entries.begin(), entries.end());
        struct stat st {};
        if (::lstat((real_root_ / *target).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            dropped += entries.size();
            continue;
        }
        const auto begin = static_cast<std::ptrdiff_t>(kept_lines.size());
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const Noted& c = *entries[i];
            if (i + 1 != entries.size() && c.size != static_cast<std::uint64_t>(st.st_size)) {
                ++dropped;
                continue;
            }
            const auto gone = std::remove_if(
                kept_lines.begin() + begin, kept_lines.end(), [this, &c, &dropped](const Noted* o) {
                    if (o->size != c.size || o->sha_packed != c.sha_packed ||
                        sha_of(*o) != sha_of(c) || source_of(*o) != source_of(c))
                        return false;
                    const bool placed_since = o->target_ctime_ns == 0 && c.target_ctime_ns != 0 &&
                                              o->target_ino == c.target_ino;
                    if (!placed_since)
                        ++dropped;
                    return true;
                });
            kept_lines.erase(gone, kept_lines.end());
            kept_lines.push_back(&c);
        }
        ends.emplace_back(target, kept_lines.size());
    }
    const std::size_t left = kept_lines.size();
    // Nothing to drop: the file stays as it is, unwritten.
    if ((left == lines || dropped == 0) && left > 0)
        return;
    std::string kept;
    std::size_t at = 0;
    for (const auto& [target, end] : ends)
        for (; at < end; ++at)
            kept += record_line(*target, copied_of(*kept_lines[at]));
    if (kept.empty()) {
        std::error_code ec;
        fs::remove(*file_, ec);
        return;
    }
    (void)fileio::write_file_atomic(*file_, kept);
}

std::string CopyRecord::key_of(const fs::path& target) const {
    return target.lexically_normal().lexically_relative(real_root_).generic_string();
}

void CopyRecord::note(const fs::path& target, const CopiedFile& copied) {
    const std::string key = key_of(target);
    auto found = by_target_.find(key);
    if (found == by_target_.end())
        found = by_target_.emplace(key, Entries{}).first;
    auto& entries = found->second;
    if (entries.latest != NONE) {
        const Noted& last = all_[entries.latest];
        if (source_of(last) == copied.source && last.size == copied.state.size &&
            sha_is(last, copied.state.sha256) && last.mtime_ns == copied.state.mtime_ns &&
            last.source_ino == copied.source_ino &&
            last.source_ctime_ns == copied.source_ctime_ns &&
            last.target_ino == copied.target_ino && last.target_ctime_ns == copied.target_ctime_ns)
            return;
    }
    keep(entries, copied.source, copied.state.sha256, copied);
    const auto& file = file_;
    if (!file)
        return;
    // A kill leaves the page cache to the kernel, so the line survives it without a flush;
    // a flush per photo would cost more than the copy.
    constexpr int flags = O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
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
    if (st.st_size > 0 && ::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n')
        line.insert(line.begin(), '\n');
    (void)fileio::write_all(fd, line);
    ::close(fd);
}

std::optional<CopiedFile> CopyRecord::held_by(const fs::path& target, const FileState& now) const {
    const auto found = by_target_.find(key_of(target));
    if (found == by_target_.end())
        return std::nullopt;
    for (std::uint32_t i = found->second.latest; i != NONE; i = all_[i].earlier)
        if (all_[i].size == now.size && sha_is(all_[i], now.sha256))
            return copied_of(all_[i]);
    return std::nullopt;
}

bool CopyRecord::knows(const fs::path& target) const {
    return by_target_.count(key_of(target)) > 0;
}

std::optional<CopiedFile> CopyRecord::latest(const fs::path& target) const {
    const auto found = by_target_.find(key_of(target));
    if (found == by_target_.end() || found->second.latest == NONE)
        return std::nullopt;
    return copied_of(all_[found->second.latest]);
}

bool CopyRecord::unchanged(const fs::path& target, const std::string& source_text,
                           const FileStamp& source_now, const FileStamp& target_now) const {
    const auto found = by_target_.find(key_of(target));
    if (found == by_target_.end() || found->second.latest == NONE)
        return false;
    const Noted& c = all_[found->second.latest];
    if (source_of(c) != source_text || c.source_ino == 0 || c.target_ino == 0 ||
        c.target_ctime_ns == 0)
        return false;
    return source_now.size == c.size && source_now.mtime_ns == c.mtime_ns &&
           source_now.ino == c.source_ino && source_now.ctime_ns == c.source_ctime_ns &&
           target_now.size == c.size && target_now.mtime_ns == c.mtime_ns &&
           target_now.ino == c.target_ino && target_now.ctime_ns == c.target_ctime_ns;
}

std::string CopyRecord::source_text(const fs::path& source) const {
    return source_text_of_real(real_of(source));
}

std::string CopyRecord::source_text_of_real(const fs::path& real) const {
    const fs::path inside = real.lexically_relative(real_root_);
    if (!inside.empty() && *inside.begin() != "..")
        return inside.generic_string();
    return real.generic_string();
}

std::optional<fs::path> CopyRecord::source_path(const std::string& text) const {
    if (text.empty() || text.starts_with(URL_PREFIX))
        return std::nullopt;
    const fs::path p(text);
    return p.is_absolute() ? p : real_root_ / p;
}

void compact_copy_record(const fs::path& order_folder) {
    (void)CopyRecord(real_of(order_folder), COPY_RECORD_BASE_LIMIT, true);
}

}  // namespace kev::ops::files
