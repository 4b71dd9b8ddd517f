#include "ops/retouch/file_safety.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "ops/retouch/path_text.h"
#include "util/file_io.h"

namespace kev::ops::retouch {

namespace {

std::string sys_text(int err) {
    return fileio::os_error_text(err);
}

}  // namespace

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
    if (errno != EINVAL && errno != ENOSYS) {
        return fail(sys_text(errno));
    }
#endif
    // A file system without the flag: a hard link cannot replace either.
    if (::link(from.c_str(), to.c_str()) != 0) {
        return fail(sys_text(errno));
    }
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

std::filesystem::path order_run_lock_path(const std::filesystem::path& base_dir,
                                          std::uint64_t album_id) {
    return base_dir / fmt::format("retouch-run-{}.lock", album_id);
}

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
    const std::size_t n = bytes.size();
    if (n < 5 || b[0] != 0xFF || b[1] != 0xD8 || b[2] != 0xFF || b[n - 2] != 0xFF ||
        b[n - 1] != 0xD9) {
        return fail("сервер прислал не JPEG");
    }
    return ok_status();
}

Result<ResultPartFile> ResultPartFile::open(const std::filesystem::path& folder,
                                            const std::string& name) {
    ResultPartFile f;
    f.folder_ = folder;
    f.name_ = name;
    f.part_ = folder / ("." + name + ".part");
    f.final_ = folder / name;
    f.fd_ = ::open(f.part_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (f.fd_ < 0) {
        return fail(fmt::format("запись {}: {}", path_text(f.final_), sys_text(errno)));
    }
    return f;
}

ResultPartFile::ResultPartFile(ResultPartFile&& o) noexcept
    : fd_(o.fd_),
      folder_(std::move(o.folder_)),
      name_(std::move(o.name_)),
      part_(std::move(o.part_)),
      final_(std::move(o.final_)),
      size_(o.size_),
      head_(std::move(o.head_)),
      tail_(std::move(o.tail_)),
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

bool ResultPartFile::append(std::string_view chunk) {
    if (!error_.empty()) {
        return false;
    }
    if (size_ + chunk.size() > RESULT_MAX_BYTES) {
        error_ = "сервер прислал слишком большой файл";
        return false;
    }
    if (head_.size() < 3) {
        head_.append(chunk.substr(0, 3 - head_.size()));
    }
    tail_.append(chunk.substr(chunk.size() > 2 ? chunk.size() - 2 : 0));
    if (tail_.size() > 2) {
        tail_.erase(0, tail_.size() - 2);
    }
    if (!fileio::write_all(fd_, chunk)) {
        error_ = fmt::format("запись {}: {}", path_text(final_), sys_text(errno));
        return false;
    }
    size_ += chunk.size();
    return true;
}

Status ResultPartFile::commit() {
    if (!error_.empty()) {
        return fail(error_);
    }
    // Only the two ends are kept while the body streams to disk; the middle is never read
    // back.
    const bool jpeg = size_ >= 5 && head_ == "\xFF\xD8\xFF" && tail_ == "\xFF\xD9";
    if (size_ == 0) {
        return fail("сервер прислал пустой файл");
    }
    if (!jpeg) {
        return fail("сервер прислал не JPEG");
    }
    if (::fsync(fd_) != 0 || ::close(fd_) != 0) {
        fd_ = -1;
        return fail(fmt::format("запись {}: {}", path_text(final_), sys_text(errno)));
    }
    fd_ = -1;
    auto secured = secure_original(folder_, name_);
    if (!secured) {
        return fail(fmt::format("запись {}: {}", path_text(final_), secured.error().top()));
    }
    if (::rename(part_.c_str(), final_.c_str()) != 0) {
        return fail(fmt::format("запись {}: {}", path_text(final_), sys_text(errno)));
    }
    committed_ = true;
    return ok_status();
}

Status write_result_frame(const std::filesystem::path& folder, const std::string& name,
                          std::string_view bytes) {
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
    return part->commit();
}

}  // namespace kev::ops::retouch
