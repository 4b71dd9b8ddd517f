/*
 * Writes bytes to a file restricted to its owner and builds the advice text for a file whose mode
 * is too open.
 */
#include "platform/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "util/file_io.h"

namespace kev::platform {

std::error_code write_private_file(const std::filesystem::path& path, std::string_view bytes) {
    // The mode passed here applies only to a new file; an existing one keeps its own until fchmod.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                          S_IRUSR | S_IWUSR);
    if (fd < 0)
        return {errno, std::system_category()};
    int err = 0;
    // A file left by an earlier run may have been made readable by others since.
    if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0)
        err = errno;
    if (err == 0 && !fileio::write_all(fd, bytes))
        err = errno;
    // Closing may report a delayed write error, which counts as failure but does not replace an
    // earlier one.
    if (::close(fd) != 0 && err == 0)
        err = errno;
    return err == 0 ? std::error_code{} : std::error_code{err, std::system_category()};
}

std::string owner_only_fix(const std::filesystem::path& path) {
    return fmt::format("дайте файлу права 0600 (chmod 600 {})", path.string());
}

}  // namespace kev::platform
