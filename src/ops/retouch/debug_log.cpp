/*
 * Appends one time-stamped line per call to a log in the base folder, opening and closing the file
 * each time; without a folder or a descriptor the line is dropped.
 */
#include "ops/retouch/debug_log.h"

#include <unistd.h>

#include <ctime>

#include <fmt/format.h>

#include "ops/engine/base_dir.h"
#include "ops/engine/journal_file.h"
#include "util/file_io.h"

namespace kev::ops::retouch {

void append_debug_log(const std::string& text) {
    const auto base = BASE_DIR.get();
    if (!base) {
        return;
    }
    const auto path = *base / "kevrolin-debug.log";
    const int fd = open_journal_for_append(path);
    if (fd < 0) {
        return;
    }
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // A stamp with a four-digit year takes 19 characters plus the terminator.
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    (void)fileio::write_all(fd, fmt::format("{} {}\n", stamp, text));
    ::close(fd);
}

}  // namespace kev::ops::retouch
