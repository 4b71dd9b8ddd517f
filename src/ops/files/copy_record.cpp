#include "ops/files/copy_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <nlohmann/json.hpp>

#include "ops/engine/journal_file.h"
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

std::string line_of(const std::string& target, const CopiedFile& c) {
    return kev::json::dump_compact(json{{"dst", target},
                                        {"mtime", c.state.mtime_ns},
                                        {"sha256", c.state.sha256},
                                        {"size", c.state.size},
                                        {"src", c.source}}) +
           "\n";
}

using ByTarget = std::map<std::string, std::vector<CopiedFile>>;

ByTarget read_record(const fs::path& file) {
    ByTarget out;
    const auto text = ops::read_journal(file);
    if (!text)
        return out;
    std::size_t start = 0;
    while (start < text->size()) {
        std::size_t end = text->find('\n', start);
        if (end == std::string::npos)
            end = text->size();  // a line cut by a kill does not parse and is skipped
        const auto v = kev::json::parse(std::string_view(*text).substr(start, end - start));
        start = end + 1;
        if (!v || !v->is_object())
            continue;
        const auto dst = v->find("dst");
        const auto sha = v->find("sha256");
        const auto size = v->find("size");
        const auto src = v->find("src");
        const auto mtime = v->find("mtime");
        if (dst == v->end() || !dst->is_string() || sha == v->end() || !sha->is_string() ||
            size == v->end() || !size->is_number_unsigned() || src == v->end() || !src->is_string())
            continue;
        CopiedFile c;
        c.source = src->get<std::string>();
        c.state.size = size->get<std::uint64_t>();
        c.state.sha256 = sha->get<std::string>();
        if (mtime != v->end() && mtime->is_number_integer())
            c.state.mtime_ns = mtime->get<std::int64_t>();
        out[dst->get<std::string>()].push_back(std::move(c));
    }
    return out;
}

bool same_bytes(const FileState& a, const FileState& b) {
    return a.size == b.size && a.sha256 == b.sha256;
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

CopyRecord::CopyRecord(const fs::path& real_root)
    : real_root_(real_root), file_(record_path(real_root)) {
    if (file_)
        by_target_ = read_record(*file_);
}

std::string CopyRecord::key_of(const fs::path& target) const {
    return target.lexically_normal().lexically_relative(real_root_).generic_string();
}

void CopyRecord::note(const fs::path& target, const CopiedFile& copied) {
    const std::string key = key_of(target);
    auto& entries = by_target_[key];
    if (!entries.empty() && entries.back().source == copied.source &&
        same_bytes(entries.back().state, copied.state))
        return;
    entries.push_back(copied);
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
    std::string line = line_of(key, copied);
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
    for (auto it = found->second.rbegin(); it != found->second.rend(); ++it)
        if (same_bytes(it->state, now))
            return *it;
    return std::nullopt;
}

bool CopyRecord::knows(const fs::path& target) const {
    return by_target_.count(key_of(target)) > 0;
}

std::string CopyRecord::source_text(const fs::path& source) const {
    const fs::path real = real_of(source);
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
    const fs::path root = real_of(order_folder);
    const auto file = record_path(root);
    if (!file)
        return;
    std::string kept;
    std::size_t read = 0;
    std::size_t left = 0;
    for (const auto& [target, entries] : read_record(*file)) {
        read += entries.size();
        struct stat st {};
        if (::lstat((root / target).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        std::vector<const CopiedFile*> out;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const CopiedFile& c = entries[i];
            if (i + 1 != entries.size() && c.state.size != static_cast<std::uint64_t>(st.st_size))
                continue;
            std::erase_if(out, [&c](const CopiedFile* o) {
                return o->source == c.source && same_bytes(o->state, c.state);
            });
            out.push_back(&c);
        }
        for (const CopiedFile* c : out)
            kept += line_of(target, *c);
        left += out.size();
    }
    // Nothing to drop: the file stays as it is, unwritten.
    if (left == read && !kept.empty())
        return;
    if (kept.empty()) {
        std::error_code ec;
        fs::remove(*file, ec);
        return;
    }
    (void)fileio::write_file_atomic(*file, kept);
}

}  // namespace kev::ops::files
