/*
 * Checks received JPEG results and puts them into a frame folder, with care for the file already
 * under that name. ResultPartFile takes a body into a temporary file in the same folder: open
 * creates it, append fills it, commit checks, syncs and renames it. When the name is taken, the
 * Placement decides: either secure_original sees to the reserve copy and the result replaces the
 * frame, or the result goes beside it under a free name. FileLock stands apart from this path and
 * wraps flock, so that processes can exclude one another.
 */
#include "ops/retouch/file_safety.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "ops/retouch/jpeg_check.h"
#include "ops/retouch/path_text.h"
#include "util/file_io.h"

namespace kev::ops::retouch {

namespace {

std::string sys_text(int err) {
    return fileio::os_error_text(err);
}

}  // namespace

// The lock belongs to the open file description, so two FileLocks on one path exclude each other
// even within one process. O_CLOEXEC matters here: a program started meanwhile would otherwise
// inherit the descriptor and keep the lock alive after this object is gone.
std::optional<FileLock> flock_file(const std::filesystem::path& path, int how) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        return std::nullopt;
    }
    int rc;
    do {
        rc = ::flock(fd, how);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        ::close(fd);
        return std::nullopt;
    }
    return FileLock(fd);
}

namespace {

// lstat does not follow links, so a symbolic link is not regular here, even one that points to a
// plain file.
bool is_regular(const std::filesystem::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool exists_any(const std::filesystem::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

}  // namespace

Status move_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return ok_status();
    }
    // These two errors mean that the flag or the call is unsupported. Any other, such as EEXIST,
    // is a real refusal and must not reach the fallback.
    if (errno != EINVAL && errno != ENOSYS) {
        return fail(sys_text(errno));
    }
#endif
    // A file system without the flag: a hard link cannot replace either.
    if (::link(from.c_str(), to.c_str()) != 0) {
        return fail(sys_text(errno));
    }
    // For a moment the file has both names. If the old one cannot be dropped, the new one is taken
    // back, so that the file stays at from. errno is saved first because the second unlink may
    // change it.
    if (::unlink(from.c_str()) != 0) {
        const int err = errno;
        ::unlink(to.c_str());
        return fail(sys_text(err));
    }
    return ok_status();
}

std::optional<FileLock> FileLock::acquire(const std::filesystem::path& lock_file) {
    return flock_file(lock_file, LOCK_EX);
}

std::optional<FileLock> FileLock::try_acquire(const std::filesystem::path& lock_file) {
    return flock_file(lock_file, LOCK_EX | LOCK_NB);
}

FileLock::FileLock(FileLock&& other) noexcept : fd_(other.fd_) {
    other.fd_ = -1;
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

FileLock::~FileLock() {
    if (fd_ >= 0) {
        ::close(fd_);  // closing the last descriptor releases the lock
    }
}

// Album 42 gives retouch-run-42.lock. Processes exclude each other through this exact name, so one
// that used another name would not notice the run.
std::filesystem::path order_run_lock_path(const std::filesystem::path& base_dir,
                                          std::uint64_t album_id) {
    return base_dir / fmt::format("retouch-run-{}.lock", album_id);
}

// A trailing slash leaves the path without a file name, so it is dropped first: album/jpg/ and
// album/jpg both give album/jpg.bak.
std::filesystem::path reserve_folder_of(const std::filesystem::path& frame_folder) {
    auto folder = frame_folder;
    if (!folder.empty() && !folder.has_filename()) {
        folder = folder.parent_path();
    }
    const std::string last = folder.has_filename() ? path_text(folder.filename()) : "jpg";
    return folder.parent_path() / (last + ".bak");
}

Status secure_original(const std::filesystem::path& folder, const std::string& name) {
    const auto frame = folder / name;
    const auto reserve_dir = reserve_folder_of(folder);
    const auto reserve = reserve_dir / name;
    if (is_regular(reserve) || !exists_any(frame)) {
        return ok_status();
    }
    if (!is_regular(frame)) {
        return fail(fmt::format("{} — не файл", path_text(frame)));
    }
    std::error_code ec;
    std::filesystem::create_directories(reserve_dir, ec);
    if (ec) {
        return fail(
            fmt::format("не создать {}: {}", path_text(reserve_dir), fileio::os_error_text(ec)));
    }
    // Should another process fill the reserve name after the test above, this move fails and the
    // frame stays where it is.
    auto moved = move_no_replace(frame, reserve);
    if (!moved) {
        return fail(fmt::format("оригинал не убран в резерв: {}", moved.error().top()));
    }
    return ok_status();
}

Status check_result_bytes(std::string_view bytes) {
    if (bytes.empty()) {
        return fail("сервер прислал пустой файл");
    }
    if (bytes.size() > RESULT_MAX_BYTES) {
        return fail("сервер прислал слишком большой файл");
    }
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    if (bytes.size() < 4 || b[0] != 0xFF || b[1] != 0xD8 || b[2] != 0xFF) {
        return fail("сервер прислал не JPEG");
    }
    return check_jpeg_decodes(bytes);
}

std::optional<std::string> frame_unreadable_text(const std::filesystem::path& path) {
    auto opened = fileio::open_regular_for_reading(path);
    if (!opened) {
        const int err = opened.error();
        if (err == fileio::NOT_REGULAR_FILE) {
            return std::string(fileio::NOT_REGULAR_FILE_TEXT);
        }
        if (err == EISDIR) {
            return std::string("на месте файла папка");
        }
        return fileio::os_error_text(err);
    }
    ::close(*opened);
    return std::nullopt;
}

namespace {

// The longest prefix of s of at most max bytes that ends at a character boundary.
std::string utf8_prefix(const std::string& s, std::size_t max) {
    if (s.size() <= max) {
        return s;
    }
    std::size_t n = max;
    // s[n] is the first byte to be cut off. While it is a continuation byte (10xxxxxx) the cut
    // lies inside a character, so it moves left. With the eight-byte «Кадр» and max 5, s[5] is the
    // second byte of «д», n becomes 4 and «Ка» remains.
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) {
        --n;
    }
    return s.substr(0, n);
}

constexpr std::size_t NAME_MAX_BYTES = 255;

}  // namespace

// For a.jpg with tag .retouched and ext .jpg the candidates are a.retouched.jpg, a
// (2).retouched.jpg and so on. The name is seen to be free but not reserved, so the caller has to
// use a move that cannot replace.
std::string free_name_beside(const std::filesystem::path& folder, const std::string& name,
                             const std::string& tag, const std::string& ext) {
    const auto dot = name.rfind('.');
    const std::string stem = (dot == std::string::npos || dot == 0) ? name : name.substr(0, dot);
    for (unsigned n = 1;; ++n) {
        const std::string number = n == 1 ? std::string() : fmt::format(" ({})", n);
        const std::string tail = number + tag + ext;
        // The tail is kept whole and the stem gives way: .retouched.jpg takes 14 bytes and leaves
        // 241 for the stem, and an added « (2)» leaves 237. The numbers thus stay distinct even
        // when the stem is shortened.
        const std::string candidate =
            utf8_prefix(stem, NAME_MAX_BYTES > tail.size() ? NAME_MAX_BYTES - tail.size() : 0) +
            tail;
        if ((n > 1 || !tag.empty()) && !exists_any(folder / candidate)) {
            return candidate;
        }
    }
}

Result<ResultPartFile> ResultPartFile::open(const std::filesystem::path& folder,
                                            const std::string& name, Placement placement) {
    ResultPartFile f;
    f.folder_ = folder;
    f.name_ = name;
    f.placement_ = placement;
    f.part_ = folder / fileio::temporary_name();
    f.final_ = folder / name;
    // O_RDWR rather than write-only, because commit maps the same descriptor for reading.
    f.fd_ = ::open(f.part_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (f.fd_ < 0) {
        return fail(fmt::format("запись {}: {}", path_text(f.final_), sys_text(errno)));
    }
    return f;
}

ResultPartFile::ResultPartFile(ResultPartFile&& o) noexcept
    : fd_(o.fd_),
      folder_(std::move(o.folder_)),
      name_(std::move(o.name_)),
      placement_(o.placement_),
      part_(std::move(o.part_)),
      final_(std::move(o.final_)),
      size_(o.size_),
      error_(std::move(o.error_)),
      committed_(o.committed_) {
    o.fd_ = -1;
    o.committed_ = true;  // the moved-from object owns no part file any more
}

ResultPartFile::~ResultPartFile() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
    if (!committed_ && !part_.empty()) {
        ::unlink(part_.c_str());
    }
}

// The first failure sticks: error_ refuses later chunks and makes commit fail with the same text.
// A failed write may have left part of a chunk in the file, which size_ does not count.
bool ResultPartFile::append(std::string_view chunk) {
    if (!error_.empty()) {
        return false;
    }
    if (size_ + chunk.size() > RESULT_MAX_BYTES) {
        error_ = "сервер прислал слишком большой файл";
        return false;
    }
    if (!fileio::write_all(fd_, chunk)) {
        error_ = fmt::format("запись {}: {}", path_text(final_), sys_text(errno));
        return false;
    }
    size_ += chunk.size();
    return true;
}

namespace {

// The file's bytes mapped for reading while the object lives.
class Mapped {
  public:
    Mapped(int fd, std::size_t size) : size_(size) {
        if (size > 0) {
            void* p = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
            data_ = p == MAP_FAILED ? nullptr : static_cast<const char*>(p);
        }
    }
    ~Mapped() {
        if (data_) {
            ::munmap(const_cast<char*>(data_), size_);
        }
    }
    Mapped(const Mapped&) = delete;
    Mapped& operator=(const Mapped&) = delete;
    bool ok() const { return data_ != nullptr; }
    std::string_view view() const { return {data_, size_}; }

  private:
    const char* data_ = nullptr;
    std::size_t size_ = 0;
};

bool same_bytes(const std::filesystem::path& p, std::string_view bytes) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uint64_t>(st.st_size) != bytes.size()) {
        return false;
    }
    auto text = fileio::read_file(p);
    return text && *text == bytes;
}

}  // namespace

// Nothing but the part file is touched until the body has been decoded and synced, so a bad result
// leaves the current frame in place. The rename comes after the sync so that the final name is not
// given to data still waiting to be written.
Result<CommittedResult> ResultPartFile::commit() {
    if (!error_.empty()) {
        return fail(error_);
    }
    if (size_ == 0) {
        return fail("сервер прислал пустой файл");
    }
    bool identical = false;
    {
        const Mapped body(fd_, static_cast<std::size_t>(size_));
        if (!body.ok()) {
            return fail(fmt::format("запись {}: {}", path_text(final_), sys_text(errno)));
        }
        auto checked = check_result_bytes(body.view());
        if (!checked) {
            return fail(std::move(checked).error());
        }
        identical = placement_ == Placement::KeepForeign && same_bytes(final_, body.view());
    }
    if (::fsync(fd_) != 0 || ::close(fd_) != 0) {
        fd_ = -1;
        return fail(fmt::format("запись {}: {}", path_text(final_), sys_text(errno)));
    }
    fd_ = -1;
    if (placement_ == Placement::ReserveFirst || identical) {
        // Identical bytes there are an earlier write of this very result: nothing is lost.
        if (placement_ == Placement::ReserveFirst) {
            auto secured = secure_original(folder_, name_);
            if (!secured) {
                return fail(fmt::format("запись {}: {}", path_text(final_), secured.error().top()));
            }
        }
        if (::rename(part_.c_str(), final_.c_str()) != 0) {
            return fail(fmt::format("запись {}: {}", path_text(final_), sys_text(errno)));
        }
        committed_ = true;
        return CommittedResult{name_, false};
    }
    // The frame's own name is tried first. Any failure leads to place(), not just a taken name; a
    // lasting error, such as a read-only folder, turns up again there and is reported.
    if (move_no_replace(part_, final_)) {
        committed_ = true;
        return CommittedResult{name_, false};
    }
    return place();
}

Result<CommittedResult> ResultPartFile::place() {
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::string beside = free_name_beside(folder_, name_, ".retouched", ".jpg");
        auto moved = move_no_replace(part_, folder_ / beside);
        if (moved) {
            committed_ = true;
            return CommittedResult{beside, true};
        }
        // If the candidate is still free, the move failed for another reason and trying again
        // would not help. If it is taken, another writer got it between the search and the move,
        // and the next attempt searches anew; sixteen such losses end in an error.
        if (!exists_any(folder_ / beside)) {
            return fail(
                fmt::format("запись {}: {}", path_text(folder_ / beside), moved.error().top()));
        }
    }
    return fail(fmt::format("запись {}: нет свободного имени", path_text(final_)));
}

Status write_result_frame(const std::filesystem::path& folder, const std::string& name,
                          std::string_view bytes) {
    // Checked before open, so a bad body creates no part file; commit checks the written bytes
    // again.
    auto checked = check_result_bytes(bytes);
    if (!checked) {
        return checked;
    }
    auto part = ResultPartFile::open(folder, name);
    if (!part) {
        return fail(part.error().top());
    }
    if (!part->append(bytes)) {
        return fail(part->error());
    }
    auto committed = part->commit();
    if (!committed) {
        return fail(std::move(committed).error());
    }
    return ok_status();
}

}  // namespace kev::ops::retouch
