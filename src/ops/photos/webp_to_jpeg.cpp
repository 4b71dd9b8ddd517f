#include "ops/photos/webp_to_jpeg.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <span>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "ops/photos/convert_photo.h"
#include "ops/photos/image_rows.h"
#include "ops/photos/jpeg_encode.h"
#include "util/digest.h"
#include "util/file_io.h"

namespace kev::ops::photos {

namespace {

namespace fs = std::filesystem;

constexpr int WEBP2JPG_QUALITY = 90;

// The rows of the picture as 8-bit RGB: grey spread over the three channels, alpha dropped.
class RgbRows final : public RowFeed {
  public:
    explicit RgbRows(ImageRows& rows)
        : rows_(rows), row_(std::size_t{rows.width()} * rows.channels()) {}
    bool next_row(std::uint8_t* dst) override {
        const std::uint32_t c = rows_.channels();
        if (c == 3)
            return rows_.next_row(dst);
        if (!rows_.next_row(row_.data()))
            return false;
        const std::uint8_t* s = row_.data();
        for (std::uint32_t x = 0; x < rows_.width(); ++x, s += c, dst += 3) {
            const bool grey = c <= 2;
            dst[0] = s[0];
            dst[1] = grey ? s[0] : s[1];
            dst[2] = grey ? s[0] : s[2];
        }
        return true;
    }

  private:
    ImageRows& rows_;
    std::vector<std::uint8_t> row_;
};

// The JPEG being written under a temporary name beside its target; removed unless it was
// moved into place.
struct TemporaryOutput {
    fs::path path;
    int fd = -1;
    ~TemporaryOutput() {
        if (fd >= 0)
            ::close(fd);
        if (!path.empty())
            ::unlink(path.c_str());
    }
};

// Whether a file can take the output's place, before any work goes into the encoding; 0 or the
// errno that says why not. Nothing is created: the output appears only by the rename of the
// whole JPEG, so a run killed part way leaves no empty or cut file under the output's name.
int output_refusal(const fs::path& dst, bool& existed, struct stat& old) {
    existed = ::stat(dst.c_str(), &old) == 0;
    if (!existed)
        return 0;
    if (S_ISDIR(old.st_mode))
        return EISDIR;
    return ::access(dst.c_str(), W_OK) == 0 ? 0 : errno;
}

// The conversion's temporary files are named for it (".webp2jpg.{16 hex digits}.tmp", a
// temporary name to every listing) and each is held locked by its writer while it lives: one
// that no writer holds is what a killed run left, whatever folder the output went to.
constexpr std::string_view TEMP_LEAD = ".webp2jpg.";

bool own_temporary_name(std::string_view name) {
    if (name.size() != TEMP_LEAD.size() + 20 || !name.starts_with(TEMP_LEAD) ||
        !name.ends_with(".tmp"))
        return false;
    for (const char c : name.substr(TEMP_LEAD.size(), 16))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

int lock_retrying(int fd, int op) {
    int rc = 0;
    do {
        rc = ::flock(fd, op);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

// Removes the temporaries of killed conversions beside the output; one a live conversion
// writes is locked and stays.
void remove_stale_temporaries(const fs::path& folder) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path path = it->path();
        if (!own_temporary_name(path.filename().native()))
            continue;
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            continue;
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
            lock_retrying(fd, LOCK_EX | LOCK_NB) == 0)
            ::unlink(path.c_str());
        ::close(fd);
    }
}

int open_temporary(TemporaryOutput& out, const fs::path& dst) {
    const fs::path folder = dst.has_parent_path() ? dst.parent_path() : fs::path(".");
    remove_stale_temporaries(folder);
    for (int attempt = 0; attempt < 8; ++attempt) {
        out.path =
            dst.parent_path() / fmt::format("{}{:016x}.tmp", TEMP_LEAD, digest::random_u64());
        out.fd = ::open(out.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (out.fd < 0) {
            const int err = errno;
            out.path.clear();
            if (err == EEXIST)
                continue;
            return err;
        }
        (void)lock_retrying(out.fd, LOCK_EX);
        // Another run that was clearing may have taken the file for a stale one between its
        // creation and the lock: then it is gone, and a new one is made.
        struct stat mine {};
        struct stat there {};
        if (::fstat(out.fd, &mine) == 0 && ::lstat(out.path.c_str(), &there) == 0 &&
            mine.st_ino == there.st_ino && mine.st_dev == there.st_dev)
            return 0;
        ::close(out.fd);
        out.fd = -1;
        out.path.clear();
    }
    return EEXIST;
}

// Flushes the file and moves it over dst; 0 or the errno of the failure. The file stays open,
// so locked, until it is in place: no other run takes it for a killed one's meanwhile.
int move_into_place(TemporaryOutput& out, const fs::path& dst) {
    if (::fsync(out.fd) != 0)
        return errno;
    if (::rename(out.path.c_str(), dst.c_str()) != 0)
        return errno;
    out.path.clear();
    const int fd = out.fd;
    out.fd = -1;
    // The bytes are on disk already: a failing close changes nothing of them.
    (void)::close(fd);
    return 0;
}

Status convert(const fs::path& src, const fs::path& dst) {
    const std::string src_text = path_text(src);
    const std::string dst_text = path_text(dst);
    auto bytes = fileio::read_file(src);
    if (!bytes)
        return fail(Error(fmt::format("{}: {}", src_text, bytes.error().top())));
    // A JPEG is taken row by row and the JPEG made from it goes to the file piece by piece,
    // so neither picture is ever held whole.
    const std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(bytes->data()),
                                             bytes->size());
    // A cut JPEG would still give rows, grey from where its data ends: strictly read, it fails
    // before the output is replaced.
    auto opened = ImageRows::open(data, RowWork{JpegStrictness::Strict});
    if (!opened)
        return fail(Error(fmt::format("{}: {}", src_text, opened.error())));
    ImageRows& rows = *opened.value();

    if (dst.has_parent_path()) {
        std::error_code ec;
        fs::create_directories(dst.parent_path(), ec);
        if (ec)
            return fail(Error(ec.message()));
    }
    // The old file (if any) is kept until the new one is complete.
    bool existed = false;
    struct stat old {};
    if (const int err = output_refusal(dst, existed, old); err != 0)
        return fail(Error(fileio::errno_text(err)));
    TemporaryOutput out;
    if (const int err = open_temporary(out, dst); err != 0)
        return fail(Error(fileio::errno_text(err)));
    if (existed)
        ::fchmod(out.fd, old.st_mode & 07777);
    const JpegSink to_file = [&](std::span<const std::uint8_t> piece) {
        const std::string_view text(reinterpret_cast<const char*>(piece.data()), piece.size());
        return fileio::write_all(out.fd, text) ? 0 : errno;
    };
    RgbRows rgb(rows);
    auto encoded = encode_jpeg_rows(rgb, rows.width(), rows.height(), 3, WEBP2JPG_QUALITY,
                                    Chroma::Full444, to_file);
    if (!encoded && !encoded.error().feed)
        return fail(Error(fmt::format("{}: {}", dst_text, encoded.error().text)));
    if (auto read = rows.finish(); !read)
        return fail(Error(fmt::format("{}: {}", src_text, read.error())));
    if (!encoded)
        return fail(Error(fmt::format("{}: {}", src_text, "данные изображения обрываются")));
    if (const int err = move_into_place(out, dst); err != 0)
        return fail(Error(fmt::format("{}: {}", dst_text, fileio::errno_text(err))));
    return ok_status();
}

}  // namespace

Status webp_to_jpeg(const fs::path& src, const fs::path& dst) {
    try {
        return convert(src, dst);
    } catch (const std::bad_alloc&) {
        return fail(Error(fmt::format("{}: недостаточно памяти", path_text(src))));
    }
}

}  // namespace kev::ops::photos
