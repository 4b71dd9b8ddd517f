// The record's read: its lines streamed once, what each needs kept in memory, the rest read
// back from the file as it was read when it is asked for.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "ops/files/copy_record.h"
#include "ops/files/copy_record_checked.h"
#include "ops/files/copy_record_lines.h"
#include "util/file_io.h"

namespace kev::ops::files {

namespace fs = std::filesystem;

namespace {

const char* const TOO_BIG_SUFFIX = ".too-big";

// Opens the record to read it: absent when there is none, or no plain file in its place.
std::optional<int> open_record(const fs::path& file, struct stat& st) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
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

CopyRecord::Descriptor::~Descriptor() {
    if (fd_ >= 0)
        ::close(fd_);
}

void CopyRecord::read(const fs::path& file, std::uint64_t limit, bool compact) {
    struct stat st {};
    const auto fd = open_record(file, st);
    if (!fd)
        return;
    read_file_.emplace(*fd);
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size > limit) {
        read_file_.reset();
        notice_ = set_aside_too_big(real_root_, file, size, limit);
        return;
    }
    // A record as its last compaction left it has nothing to drop: its lines are then read
    // only for their targets, and the rest of each when it is asked for.
    const bool judge = compact && !record_as_checked(file, st);
    // Room for what a record of this size holds, so that a long one is not moved in memory
    // again and again while it is read.
    lines_.reserve(static_cast<std::size_t>(size) / 200 + 16);
    by_target_.reserve(static_cast<std::size_t>(size) / 4000 + 16);
    std::size_t lines = 0;
    RecordLine line;
    CompactionSigns signs;
    if (judge) {
        signs.root.emplace(::open(real_root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        // Places for twice the lines of the writer's length, so that a long record is seldom
        // put in again.
        signs.slots.assign(std::bit_ceil(static_cast<std::size_t>(size) / 100 + 1024), 0);
    }
    // The lines of one target often come together: its entry is then not looked up again.
    std::string_view last_target;
    ByTarget::value_type* last = nullptr;
    const auto entry_for = [&](std::string_view target) -> Entries& {
        if (last == nullptr || last_target != target) {
            last = &entry_of(target);
            last_target = last->first;
        }
        return last->second;
    };
    stream_lines(*fd, limit, [&](std::string_view text, std::uint64_t at) {
        if (text.size() >= NOTED)
            return;
        std::string_view target;
        if (!judge && parse_record_target(text, target)) {
            ++lines;
            Entries& entries = entry_for(target);
            keep_unread(entries, static_cast<std::uint32_t>(at),
                        static_cast<std::uint32_t>(text.size()));
            entries.latest_text.assign(text);
            return;
        }
        if (!parse_record_line(text, line))
            return;
        ++lines;
        Entries& entries = entry_for(line.target);
        keep(entries, line.source, line.sha256, line.copied, static_cast<std::uint32_t>(at),
             static_cast<std::uint32_t>(text.size()));
        entries.latest_text.clear();
        if (judge)
            watch_line(signs, static_cast<std::uint32_t>(lines_.size() - 1), last->first);
    });
    if (!judge) {
        settle_latest();
        return;
    }
    if (compact_read(lines, signs))
        note_record_checked(file);
    else
        forget_record_checked(file);
}

void CopyRecord::keep_unread(Entries& entries, std::uint32_t at, std::uint32_t length) {
    Line n;
    n.at = at;
    n.length = length;
    n.parsed = 0;
    n.earlier = entries.latest;
    n.target = entries.id;
    lines_.push_back(n);
    entries.latest = static_cast<std::uint32_t>(lines_.size() - 1);
    ++entries.count;
}

void CopyRecord::fill(Line& n, const RecordLine& line) const {
    // The lines of a target mostly name one source: its text is kept once.
    if (sources_.empty() ||
        std::string_view(texts_.data() + sources_.back().at, sources_.back().size) != line.source) {
        sources_.push_back(Span{static_cast<std::uint32_t>(texts_.size()),
                                static_cast<std::uint32_t>(line.source.size())});
        texts_.append(line.source);
    }
    n.source = static_cast<std::uint32_t>(sources_.size() - 1);
    n.size = line.copied.state.size;
    n.sha_key = sha_key_of(line.sha256);
    n.target_ino = line.copied.target_ino;
    n.placed = line.copied.target_ctime_ns != 0 ? 1 : 0;
    n.parsed = 1;
}

void CopyRecord::settle_latest() {
    RecordLine line;
    for (auto it = by_target_.begin(); it != by_target_.end();) {
        Entries& e = it->second;
        std::uint32_t i = e.latest;
        while (i != NONE && !(lines_[i].parsed && !lines_[i].unreadable)) {
            Line& n = lines_[i];
            std::string reread;
            const bool from_latest = i == e.latest && !e.latest_text.empty();
            if (!from_latest)
                reread = text_of(n).value_or(std::string());
            const std::string_view text = from_latest ? e.latest_text : reread;
            if (!n.parsed && parse_record_line(text, line) && line.target == it->first) {
                fill(n, line);
                e.stamps = LatestStamps{line.copied.state.mtime_ns, line.copied.source_ino,
                                        line.copied.source_ctime_ns, line.copied.target_ctime_ns};
                break;
            }
            // A line cut by a kill, or garbled: the target's latest is the one before it.
            n.parsed = 1;
            n.unreadable = 1;
            i = n.earlier;
            --e.count;
        }
        e.latest = i;
        std::string().swap(e.latest_text);
        if (i == NONE) {
            names_[e.id] = nullptr;
            it = by_target_.erase(it);
        } else {
            ++it;
        }
    }
}

const CopyRecord::Line& CopyRecord::line_at(std::uint32_t i) const {
    Line& n = lines_[i];
    if (n.parsed)
        return n;
    n.parsed = 1;
    const auto text = text_of(n);
    RecordLine line;
    if (!text || names_[n.target] == nullptr || !parse_record_line(*text, line) ||
        line.target != *names_[n.target]) {
        n.unreadable = 1;
        return n;
    }
    fill(n, line);
    return n;
}

CopyRecord::ByTarget::value_type& CopyRecord::entry_of(std::string_view target) {
    auto it = by_target_.find(target);
    if (it == by_target_.end()) {
        it = by_target_.emplace(std::string(target), Entries{}).first;
        it->second.id = static_cast<std::uint32_t>(names_.size());
        names_.push_back(&it->first);
    }
    return *it;
}

void CopyRecord::keep(Entries& entries, std::string_view source, std::string_view sha256,
                      const CopiedFile& numbers, std::uint32_t at, std::uint32_t length) {
    Line n;
    // The lines of a target mostly name one source: its text is kept once.
    if (entries.latest != NONE && lines_[entries.latest].parsed &&
        !lines_[entries.latest].unreadable && source_of(lines_[entries.latest]) == source) {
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

std::optional<std::string> CopyRecord::text_of(const Line& n) const {
    if (!read_file_ || read_file_->descriptor() < 0 || n.length == NOTED)
        return std::nullopt;
    std::string text(n.length, '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        const ssize_t r = ::pread(read_file_->descriptor(), text.data() + got, text.size() - got,
                                  static_cast<off_t>(n.at + got));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return std::nullopt;
        got += static_cast<std::size_t>(r);
    }
    return text;
}

std::optional<CopiedFile> CopyRecord::full_of(const Line& n) const {
    if (n.length == NOTED)
        return noted_[n.at];
    if (n.unreadable)
        return std::nullopt;
    const auto text = text_of(n);
    RecordLine line;
    // A file changed in place since it was read holds something else there: no such line.
    if (!text || !parse_record_line(*text, line) || names_[n.target] == nullptr ||
        line.target != *names_[n.target] ||
        (n.parsed && (line.copied.state.size != n.size || sha_key_of(line.sha256) != n.sha_key ||
                      source_of(n) != line.source)))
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

}  // namespace kev::ops::files
