// A small data-parallel pool for one batch: workers take the next index until none is left.
#pragma once

#include <cstddef>
#include <functional>

namespace kev::ops::photos {

// Runs body(i) for every i in [0, count) on up to `threads` threads, the calling thread
// being one of them, and returns when all are done. Threads that cannot be started leave
// their share to the others (in the worst case all runs on the calling thread). body must
// not throw.
void parallel_for(std::size_t threads, std::size_t count,
                  const std::function<void(std::size_t)>& body);

}  // namespace kev::ops::photos
