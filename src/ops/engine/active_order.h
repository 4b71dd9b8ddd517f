// The order an operation works on, and the process-wide id of the active album.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>

namespace kev::ops {

struct ActiveOrder {
    std::filesystem::path folder;
    std::uint64_t album_id = 0;
};

// Written with an atomic exchange when an order is activated; the retouch paths read it.
inline std::atomic<std::uint64_t> CURRENT_ALBUM_ID{0};

}  // namespace kev::ops
