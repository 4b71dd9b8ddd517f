#include "ops/retouch/result_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "ops/engine/file_safety.h"
#include "ops/engine/jpeg_check.h"
#include "ops/engine/path_text.h"
#include "util/digest.h"
#include "util/file_io.h"
#include "util/real_folder.h"

namespace kev::ops::retouch {

namespace {

constexpr int PLACE_ATTEMPTS = 16;

std::string sys_text(int err) {
    return fileio::os_error_text(err);
}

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

bool holds_bytes(const std::filesystem::path& p, std::uint64_t size, const std::string& sha256) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uint64_t>(st.st_size) != size) {
        return false;
    }
    auto text = fileio::read_file(p);
    return text && digest::sha256_hex(*text) == sha256;
}

bool same_bytes(const std::filesystem::path& p, std::string_view bytes) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uint64_t>(st.st_size) != bytes.size()) {
        return false;
    }
    auto text = fileio::read_file(p);
    return text && *text == bytes;
}

// Whether a plain file of folder holds the file's very bytes.
bool kept_in(const std::filesystem::path& folder, const std::filesystem::path& file) {
    struct stat mine {};
    if (::lstat(file.c_str(), &mine) != 0 || !S_ISREG(mine.st_mode)) {
        return false;
    }
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    for (const auto end = std::filesystem::directory_iterator(); !ec && it != end;
         it.increment(ec)) {
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            st.st_size == mine.st_size && same_file_bytes(it->path(), file)) {
            return true;
        }
    }
    return false;
}

// A retouch keeps the frame's pixel size: a result of another size is no retouch of it. A
// result with the sides swapped is the frame turned upright by its orientation, and kept.
// Nothing is refused when either size cannot be read.
Status check_same_pixel_size(std::string_view result, const std::filesystem::path& original) {
    const auto got = jpeg_pixel_size(result);
    if (!got) {
        return ok_status();
    }
    const auto want = jpeg_file_pixel_size(original);
    const bool turned = want && want->first == got->second && want->second == got->first;
    if (!want || *want == *got || turned) {
        return ok_status();
    }
    return fail(fmt::format("сервер прислал снимок другого размера: {}×{} вместо {}×{}", got->first,
                            got->second, want->first, want->second));
}

}  // namespace

Result<ResultPartFile> ResultPartFile::open(const std::filesystem::path& folder,
                                            const std::string& name, Placement placement,
                                            PlacingHooks hooks) {
    ResultPartFile f;
    f.folder_ = folder;
    f.name_ = name;
    f.placement_ = placement;
    f.hooks_ = std::move(hooks);
    f.part_ = folder / fileio::temporary_name();
    f.final_ = folder / name;
    f.fd_ = ::open(f.part_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (f.fd_ < 0) {
        return fail(fmt::format("запись {}: {}", path_text(f.final_), sys_text(errno)));
    }
    f.step("opened");
    return f;
}

ResultPartFile::ResultPartFile(ResultPartFile&& o) noexcept
    : fd_(o.fd_),
      folder_(std::move(o.folder_)),
      name_(std::move(o.name_)),
      placement_(o.placement_),
      hooks_(std::move(o.hooks_)),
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

void ResultPartFile::step(std::string_view name) const {
    if (hooks_.on_step) {
        hooks_.on_step(name);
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
    if (!fileio::write_all(fd_, chunk)) {
        error_ = fmt::format("запись {}: {}", path_text(final_), sys_text(errno));
        return false;
    }
    size_ += chunk.size();
    return true;
}

Result<CommittedResult> ResultPartFile::commit() {
    if (!error_.empty()) {
        return fail(error_);
    }
    if (size_ == 0) {
        return fail("сервер прислал пустой файл");
    }
    step("written");
    bool identical = false;
    std::string sha256;
    {
        const Mapped body(fd_, static_cast<std::size_t>(size_));
        if (!body.ok()) {
            return fail(fmt::format("запись {}: {}", path_text(final_), sys_text(errno)));
        }
        auto checked = check_result_bytes(body.view());
        if (checked && placement_ == Placement::KeepForeign) {
            // The frame's original is in the reserve, or, once a failed run put it back, in
            // album/jpg under its own name: a result is measured against it wherever it is.
            const auto reserve = reserve_folder_of(folder_) / name_;
            checked = check_same_pixel_size(body.view(), is_regular(reserve) ? reserve : final_);
        }
        if (!checked) {
            return fail(std::move(checked).error());
        }
        if (hooks_.before_place || placement_ == Placement::Replace) {
            sha256 = digest::sha256_hex(body.view());
        }
        identical = placement_ == Placement::KeepForeign && same_bytes(final_, body.view());
    }
    if (::fsync(fd_) != 0 || ::close(fd_) != 0) {
        fd_ = -1;
        return fail(fmt::format("запись {}: {}", path_text(final_), sys_text(errno)));
    }
    fd_ = -1;
    if (hooks_.before_place) {
        hooks_.before_place(size_, sha256);
        step("noted");
    }
    auto placed = placement_ == Placement::Replace ? place_replacing(sha256)
                                                   : place_keeping_foreign(identical);
    if (placed) {
        step("placed");
    }
    return placed;
}

Result<CommittedResult> ResultPartFile::place_keeping_foreign(bool identical) {
    // Identical bytes there are an earlier write of this very result, and the reserve copy's
    // bytes are the shot put back while its job waited: replacing either loses nothing.
    if (identical || same_file_bytes(final_, reserve_folder_of(folder_) / name_)) {
        if (::rename(part_.c_str(), final_.c_str()) != 0) {
            return fail(fmt::format("запись {}: {}", path_text(final_), sys_text(errno)));
        }
        committed_ = true;
        return CommittedResult{name_, false, {}};
    }
    if (move_no_replace(part_, final_)) {
        committed_ = true;
        return CommittedResult{name_, false, {}};
    }
    return beside();
}

Result<CommittedResult> ResultPartFile::beside() {
    for (int attempt = 0; attempt < PLACE_ATTEMPTS; ++attempt) {
        const std::string name = free_name_beside(folder_, name_, ".retouched", ".jpg");
        auto moved = move_no_replace(part_, folder_ / name);
        if (moved) {
            committed_ = true;
            return CommittedResult{name, true, {}};
        }
        if (!exists_any(folder_ / name)) {
            return fail(
                fmt::format("запись {}: {}", path_text(folder_ / name), moved.error().top()));
        }
    }
    return fail(fmt::format("запись {}: нет свободного имени", path_text(final_)));
}

Result<CommittedResult> ResultPartFile::place_replacing(const std::string& sha256) {
    auto failed = [&](const std::string& why) -> Result<CommittedResult> {
        return fail(fmt::format("запись {}: {}", path_text(final_), why));
    };
    auto replace_over = [&]() -> Result<CommittedResult> {
        if (::rename(part_.c_str(), final_.c_str()) != 0) {
            return failed(sys_text(errno));
        }
        committed_ = true;
        return CommittedResult{name_, false, {}};
    };
    const auto reserve_dir = reserve_folder_of(folder_);
    const auto reserve = reserve_dir / name_;
    CommittedResult done{name_, false, {}};
    for (int attempt = 0; attempt < PLACE_ATTEMPTS; ++attempt) {
        if (exists_any(final_)) {
            if (!is_regular(final_)) {
                return failed("на этом месте не файл");
            }
            // The same result written before, or the frame's original already kept in the
            // reserve: replacing it loses nothing.
            if (holds_bytes(final_, size_, sha256) || same_file_bytes(final_, reserve)) {
                return replace_over();
            }
            // The frame's original goes into the reserve; any other file (a retouch result, a
            // reshoot the studio put under the name, an earlier photo of the service) is set
            // aside where no listing of the retouch looks, so the frame keeps its standing as
            // new or processed.
            if (!exists_any(reserve) && !hooks_.earlier_photo) {
                if (auto bad = fileio::not_a_real_folder(folder_.parent_path(), reserve_dir)) {
                    return failed(*bad);
                }
                if (const std::error_code ec =
                        fileio::make_dirs_below(folder_.parent_path(), reserve_dir)) {
                    return failed(fmt::format("не создать {}: {}", path_text(reserve_dir),
                                              fileio::os_error_text(ec)));
                }
                auto moved = move_no_replace(final_, reserve);
                if (!moved) {
                    if (exists_any(final_) && !exists_any(reserve)) {
                        return failed(
                            fmt::format("прежний файл не убран: {}", moved.error().top()));
                    }
                    continue;  // the place or the reserve changed meanwhile: look again
                }
                done.earlier_moved_to.push_back(album_place(reserve_dir, name_));
            } else {
                // An earlier version of the photo offered again is set aside once.
                if (kept_in(replaced_folder_of(folder_), final_)) {
                    return replace_over();
                }
                auto aside = set_aside(final_, replaced_folder_of(folder_), " (заменён)");
                if (!aside) {
                    if (exists_any(final_)) {
                        return failed(
                            fmt::format("прежний файл не убран: {}", aside.error().top()));
                    }
                    continue;  // the place changed meanwhile: look again
                }
                done.earlier_moved_to.push_back(std::move(*aside));
            }
        }
        auto placed = move_no_replace(part_, final_);
        if (placed) {
            committed_ = true;
            return done;
        }
        if (!exists_any(final_)) {
            return failed(placed.error().top());
        }
        // A file appeared under the name meanwhile: it is kept like the one before.
    }
    return failed("нет свободного имени");
}

Result<CommittedResult> write_result_frame(const std::filesystem::path& folder,
                                           const std::string& name, std::string_view bytes,
                                           PlacingHooks hooks) {
    auto checked = check_result_bytes(bytes);
    if (!checked) {
        return fail(std::move(checked).error());
    }
    auto part = ResultPartFile::open(folder, name, Placement::Replace, std::move(hooks));
    if (!part) {
        return fail(std::move(part).error());
    }
    if (!part->append(bytes)) {
        return fail(part->error());
    }
    return part->commit();
}

}  // namespace kev::ops::retouch
