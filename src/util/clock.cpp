/*
 * Reads the system clock as milliseconds and formats moments in the local time zone.
 */
#include "util/clock.h"

#include <chrono>

namespace kev::clock {

std::uint64_t now_ms() {
    const auto d = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    // A clock set before the epoch gives 0; the cast would wrap a negative count to a huge one.
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::string format_local(std::time_t moment, const char* format) {
    std::tm tm{};
    localtime_r(&moment, &tm);
    char buf[128];
    // strftime gives 0 when the text and its terminator do not fit buf, so the result is then
    // empty.
    const std::size_t n = std::strftime(buf, sizeof buf, format, &tm);
    return std::string(buf, n);
}

}  // namespace kev::clock
