#include "ops/files/copy_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "ops/engine/order_lock.h"
#include "ops/photos/photos_lock.h"

namespace kev::ops::files {

namespace fs = std::filesystem;

namespace {

constexpr const char* LOCK_COPY = "копирование фото";

void clear_tree(const fs::path& root) {
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(root, ec)))
        return;
    ops::remove_stray_temporaries(root);
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        if (it->symlink_status(type_ec).type() == fs::file_type::directory)
            ops::remove_stray_temporaries(it->path());
    }
}

void clear_stale_temporaries(const fs::path& order_folder) {
    const fs::path album = order_folder / "album";
    for (const char* sub : {"cr3", "sotr_photos"})
        clear_tree(album / sub);
    clear_tree(album / "fiolist");
    // The layout notes and the copy record are written under temporary names in album/ itself.
    ops::remove_stray_temporaries(album);
    // So are the workbook in the order folder and, under the photos' lock, the upload's notes.
    auto photos_lock = photos::take_photos_lock(order_folder, LOCK_COPY);
    if (photos_lock.held())
        ops::remove_stray_temporaries(order_folder);
    // A retouch or a download writes its results into album/jpg under temporary names too.
    auto frames_lock = ops::take_order_lock(order_folder, LOCK_COPY);
    if (frames_lock.held())
        ops::remove_stray_temporaries(album / "jpg");
}

int flock_retrying(int fd, int op) {
    int rc = 0;
    do {
        rc = ::flock(fd, op);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

}  // namespace

void clear_order_temporaries_outside_copies(const fs::path& order_folder) {
    const fs::path file = order_folder / COPY_LOCK_NAME;
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        // No copy has run on the order (the first makes the file): none can be writing. A
        // file that is there but does not open is no proof of that, so nothing goes then.
        if (errno == ENOENT)
            ops::remove_stray_temporaries(order_folder);
        return;
    }
    if (flock_retrying(fd, LOCK_EX | LOCK_NB) == 0)
        ops::remove_stray_temporaries(order_folder);
    ::close(fd);
}

CopyRunLock::CopyRunLock(const fs::path& order_folder, bool stay_alone) {
    const fs::path file = order_folder / COPY_LOCK_NAME;
    fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    struct stat st {};
    if (fd_ >= 0 && (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(fd_);
        fd_ = -1;
    }
    if (fd_ < 0)
        return;
    if (flock_retrying(fd_, LOCK_EX | LOCK_NB) == 0) {
        clear_stale_temporaries(order_folder);
        alone_ = true;
        if (!stay_alone)
            share();
        return;
    }
    if (flock_retrying(fd_, LOCK_SH) != 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

void CopyRunLock::share() {
    if (alone_)
        (void)flock_retrying(fd_, LOCK_SH);
    alone_ = false;
}

CopyRunLock::~CopyRunLock() {
    if (fd_ >= 0)
        ::close(fd_);
}

}  // namespace kev::ops::files
