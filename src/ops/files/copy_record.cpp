#include "ops/files/copy_record.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <memory>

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

// Opens the record to read it: absent when there is none, or no plain file in its place.
std::optional<int> open_record(const fs::path& file, std::uint64_t& size) {
    size = 0;
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    size = static_cast<std::uint64_t>(st.st_size);
    return fd;
}

// Streams the lines of the record open at fd to take, each with its offset, one after the
// other; a line cut by a kill is the last. Bounded as it is read too: a record that grows
// while it is read stops at the limit.
template <class Take>
void stream_lines(int fd, std::uint64_t limit, Take take) {
    std::string pending;
    std::uint64_t pending_at = 0;
    // Small enough to be taken from the heap again, and not mapped and faulted in anew.
    constexpr std::size_t BUFFER = 96u << 10;
    const auto buf = std::make_unique_for_overwrite<char[]>(BUFFER);
    std::uint64_t total = 0;
    while (total <= limit) {
        const ssize_t n = ::read(fd, buf.get(), BUFFER);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        std::string_view chunk(buf.get(), static_cast<std::size_t>(n));
        std::size_t start = 0;
        for (const char* end;
             (end = static_cast<const char*>(
                  std::memchr(chunk.data() + start, '\n', chunk.size() - start))) != nullptr;) {
            const auto stop = static_cast<std::size_t>(end - chunk.data());
            if (pending.empty()) {
                take(chunk.substr(start, stop - start), total + start);
            } else {
                pending.append(chunk.substr(start, stop - start));
                take(std::string_view(pending), pending_at);
                pending.clear();
            }
            start = stop + 1;
        }
        if (pending.empty())
            pending_at = total + start;
        pending.append(chunk.substr(start));
        total += static_cast<std::uint64_t>(n);
    }
    if (!pending.empty())
        take(std::string_view(pending), pending_at);
}

// A long record fills megabytes at once: asked for as large pages, they cost a few faults
// where small ones cost thousands. Only whole large pages inside the block are asked for.
void advise_large_pages(const void* data, std::size_t bytes) {
#ifdef MADV_HUGEPAGE
    constexpr std::uintptr_t LARGE = 2u << 20;
    const auto at = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t begin = (at + LARGE - 1) & ~(LARGE - 1);
    const std::uintptr_t end = (at + bytes) & ~(LARGE - 1);
    if (end > begin)
        (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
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

CopyRecord::Descriptor& CopyRecord::Descriptor::operator=(Descriptor&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = o.fd_;
        o.fd_ = -1;
    }
    return *this;
}

CopyRecord::Descriptor::~Descriptor() {
    if (fd_ >= 0)
        ::close(fd_);
}

void CopyRecord::read(const fs::path& file, std::uint64_t limit, bool compact) {
    std::uint64_t size = 0;
    const auto fd = open_record(file, size);
    if (!fd)
        return;
    read_file_ = Descriptor(*fd);
    if (size > limit) {
        read_file_ = Descriptor();
        notice_ = set_aside_too_big(real_root_, file, size, limit);
        return;
    }
    // Room for what a record of this size holds, so that a long one is not moved in memory
    // again and again while it is read.
    lines_.reserve(static_cast<std::size_t>(size) / 200 + 16);
    by_target_.reserve(static_cast<std::size_t>(size) / 4000 + 16);
    advise_large_pages(lines_.data(), lines_.capacity() * sizeof(Line));
    std::size_t lines = 0;
    RecordLine line;
    CompactionSigns signs;
    if (compact) {
        signs.root = Descriptor(::open(real_root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        // Places for twice the lines of the writer's length, so that a long record is seldom
        // put in again.
        signs.slots.assign(std::bit_ceil(static_cast<std::size_t>(size) / 100 + 1024), 0);
    }
    // The lines of one target often come together: its entry is then not looked up again.
    std::string_view last_target;
    Entries* last_entries = nullptr;
    const std::string* last_entries_key = nullptr;
    stream_lines(*fd, limit, [&](std::string_view text, std::uint64_t at) {
        if (!parse_record_line(text, line))
            return;
        ++lines;
        if (last_entries == nullptr || last_target != line.target) {
            auto& entry = entry_of(line.target);
            last_target = entry.first;
            last_entries = &entry.second;
            last_entries_key = &entry.first;
        }
        keep(*last_entries, line.source, line.sha256, line.copied, static_cast<std::uint32_t>(at),
             static_cast<std::uint32_t>(text.size()));
        if (compact)
            watch_line(signs, static_cast<std::uint32_t>(lines_.size() - 1), *last_entries_key);
    });
    if (compact)
        compact_read(lines, signs);
}

std::size_t CopyRecord::TextHash::operator()(std::string_view text) const {
    constexpr std::uint64_t MIX = 0x9E3779B97F4A7C15ull;
    std::uint64_t h = text.size() * MIX;
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t w = 0;
        std::memcpy(&w, text.data() + i, 8);
        h = (h ^ w) * MIX;
        h ^= h >> 32;
    }
    if (i < text.size()) {
        std::uint64_t w = 0;
        std::memcpy(&w, text.data() + i, text.size() - i);
        h = (h ^ w) * MIX;
    }
    h ^= h >> 29;
    return static_cast<std::size_t>(h * 0xBF58476D1CE4E5B9ull ^ (h >> 32));
}

CopyRecord::ByTarget::value_type& CopyRecord::entry_of(std::string_view target) {
    auto it = by_target_.find(target);
    if (it == by_target_.end()) {
        it = by_target_.emplace(std::string(target), Entries{}).first;
        it->second.id = static_cast<std::uint32_t>(by_target_.size() - 1);
    }
    return *it;
}

void CopyRecord::keep(Entries& entries, std::string_view source, std::string_view sha256,
                      const CopiedFile& numbers, std::uint32_t at, std::uint32_t length) {
    Line n;
    // The lines of a target mostly name one source: its text is kept once.
    if (entries.latest != NONE && source_of(lines_[entries.latest]) == source) {
        n.source = lines_[entries.latest].source;
    } else {
        n.source = static_cast<std::uint32_t>(sources_.size());
        sources_.push_back(Span{static_cast<std::uint32_t>(texts_.size()),
                                static_cast<std::uint32_t>(source.size())});
        texts_.append(source);
    }
    n.size = numbers.state.size;
    n.sha_key = sha_key_of(sha256);
    n.target_ino = numbers.target_ino;
    n.at = at;
    n.length = length;
    n.placed = numbers.target_ctime_ns != 0 ? 1 : 0;
    n.earlier = entries.latest;
    n.target = entries.id;
    lines_.push_back(n);
    entries.latest = static_cast<std::uint32_t>(lines_.size() - 1);
    ++entries.count;
    entries.stamps = LatestStamps{numbers.state.mtime_ns, numbers.source_ino,
                                  numbers.source_ctime_ns, numbers.target_ctime_ns};
}

std::optional<CopiedFile> CopyRecord::full_of(const Line& n) const {
    if (n.length == NOTED)
        return noted_[n.at];
    if (read_file_.descriptor() < 0)
        return std::nullopt;
    std::string text(n.length, '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        const ssize_t r = ::pread(read_file_.descriptor(), text.data() + got, text.size() - got,
                                  static_cast<off_t>(n.at + got));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return std::nullopt;
        got += static_cast<std::size_t>(r);
    }
    RecordLine line;
    // A file changed in place since it was read holds something else there: no such line.
    if (!parse_record_line(text, line) || line.copied.state.size != n.size ||
        sha_key_of(line.sha256) != n.sha_key || source_of(n) != line.source)
        return std::nullopt;
    CopiedFile c = line.copied;
    c.source.assign(line.source);
    c.state.sha256.assign(line.sha256);
    return c;
}

bool CopyRecord::same_copy(const Line& a, const Line& b) const {
    if (a.size != b.size || a.sha_key != b.sha_key || source_of(a) != source_of(b))
        return false;
    const auto x = full_of(a);
    const auto y = full_of(b);
    return x && y && x->state.sha256 == y->state.sha256;
}

std::string CopyRecord::key_of(const fs::path& target) const {
    return target.lexically_normal().lexically_relative(real_root_).generic_string();
}

void CopyRecord::note(const fs::path& target, const CopiedFile& copied) {
    const std::string key = key_of(target);
    auto& entries = entry_of(key).second;
    if (entries.latest != NONE) {
        const Line& last = lines_[entries.latest];
        const LatestStamps& s = entries.stamps;
        if (source_of(last) == copied.source && last.size == copied.state.size &&
            last.sha_key == sha_key_of(copied.state.sha256) &&
            s.mtime_ns == copied.state.mtime_ns && s.source_ino == copied.source_ino &&
            s.source_ctime_ns == copied.source_ctime_ns && last.target_ino == copied.target_ino &&
            s.target_ctime_ns == copied.target_ctime_ns) {
            const auto full = full_of(last);
            if (full && full->state.sha256 == copied.state.sha256)
                return;
        }
    }
    noted_.push_back(copied);
    keep(entries, copied.source, copied.state.sha256, copied,
         static_cast<std::uint32_t>(noted_.size() - 1), NOTED);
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
    const std::uint64_t key = sha_key_of(now.sha256);
    for (std::uint32_t i = found->second.latest; i != NONE; i = lines_[i].earlier) {
        if (lines_[i].size != now.size || lines_[i].sha_key != key)
            continue;
        if (auto full = full_of(lines_[i]); full && full->state.sha256 == now.sha256)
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
    return full_of(lines_[found->second.latest]);
}

bool CopyRecord::unchanged(const fs::path& target, const std::string& source_text,
                           const FileStamp& source_now, const FileStamp& target_now) const {
    const auto found = by_target_.find(key_of(target));
    if (found == by_target_.end() || found->second.latest == NONE)
        return false;
    const Line& c = lines_[found->second.latest];
    const LatestStamps& s = found->second.stamps;
    if (source_of(c) != source_text || s.source_ino == 0 || c.target_ino == 0 ||
        s.target_ctime_ns == 0)
        return false;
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

}  // namespace kev::ops::files
