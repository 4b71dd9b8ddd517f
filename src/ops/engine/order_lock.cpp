/*
 * Names and takes the per-order lock, words the refusal for a busy order, and clears leftover
 * temporary files. The two clearing functions differ in who guards them: the plain one leaves the
 * locking to its caller, the frame one takes the copies' lock itself before calling the plain one.
 */
#include "ops/engine/order_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "util/file_io.h"

namespace kev::ops {

std::filesystem::path order_lock_path(const std::filesystem::path& order_folder) {
    return order_folder / ORDER_LOCK_NAME;
}

platform::OperationLock take_order_lock(const std::filesystem::path& order_folder,
                                        const char* what) {
    return platform::OperationLock::try_take(order_lock_path(order_folder), what);
}

std::string order_busy_text(const platform::OperationLock& lock) {
    const std::string& holder = lock.holder();
    if (holder.empty() || holder == LOCK_RETOUCH) {
        return "Ретушь по этому заказу уже выполняется — дождитесь окончания.";
    }
    return fmt::format("По этому заказу сейчас идёт {} — дождитесь окончания.", holder);
}

void remove_stray_temporaries(const std::filesystem::path& folder) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
         it.increment(ec)) {
        std::error_code type_ec;
        // symlink_status does not follow links, so a link under a temporary name stays. Separate
        // error codes keep one failed check or removal from ending the walk.
        if (fileio::is_temporary_name(it->path().filename().native()) &&
            it->symlink_status(type_ec).type() == std::filesystem::file_type::regular) {
            std::error_code removed;
            std::filesystem::remove(it->path(), removed);
        }
    }
}

void remove_stray_frame_temporaries(const std::filesystem::path& order_folder) {
    const auto lock_file = order_folder / COPY_LOCK_NAME;
    // Without O_CREAT a missing lock file shows up as ENOENT, which the branch below relies on.
    const int fd = ::open(lock_file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        // No copy has run on the order (the first makes the file): none can be writing. A
        // file that is there but does not open is no proof of that, so nothing goes then.
        if (errno == ENOENT)
            remove_stray_temporaries(order_folder / "album" / "jpg");
        return;
    }
    int rc = 0;
    do {
        // Copies hold this lock shared, so the exclusive request fails at once while one runs, and
        // the clearing is skipped.
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0)
        remove_stray_temporaries(order_folder / "album" / "jpg");
    ::close(fd);
}

}  // namespace kev::ops
