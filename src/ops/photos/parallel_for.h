// A small data-parallel pool for one batch: workers take the next index until none is left.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace kev::ops::photos {

// Runs body(i) for every i in [0, count) on up to `threads` threads, the calling thread
// being one of them, and returns when all are done. Threads that cannot be started leave
// their share to the others (in the worst case all runs on the calling thread). body must
// not throw.
// The processors this process may run on (its affinity mask, which a container or taskset
// narrows), not the machine's; at least 1.
std::uint64_t usable_processors();

void parallel_for(std::size_t threads, std::size_t count,
                  const std::function<void(std::size_t)>& body);

}  // namespace kev::ops::photos
