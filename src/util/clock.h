// Wall-clock helpers: milliseconds since the Unix epoch and local-time formatting.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace kev::clock {

std::uint64_t now_ms();

// strftime-style format of a moment in local time, e.g. "%H:%M:%S", "%Y-%m-%d %H:%M:%S".
std::string format_local(std::time_t moment, const char* format);

}  // namespace kev::clock
