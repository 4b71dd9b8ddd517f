#include "platform/move_no_replace.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>

namespace kev::platform {

std::error_code move_no_replace(const std::filesystem::path& from,
                                const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return {};
    const int err = errno;
    if (err != EINVAL && err != ENOSYS)
        return {err, std::generic_category()};
    // A file system without the atomic form: a check just before the move is the best left.
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0)
        return {EEXIST, std::generic_category()};
    if (::rename(from.c_str(), to.c_str()) != 0)
        return {errno, std::generic_category()};
    return {};
}

}  // namespace kev::platform
