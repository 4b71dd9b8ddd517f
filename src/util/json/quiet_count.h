// A count that a record writes only when it is not 0, so that a key added to a stored record
// leaves the files of records that do not use it byte for byte as they were.
#pragma once

#include <cstdint>

namespace kev::json {

struct QuietCount {
    std::uint64_t value = 0;
    bool operator==(const QuietCount&) const = default;
};

}  // namespace kev::json
