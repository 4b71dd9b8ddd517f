/*
 * Hands out the indices of a batch through one shared atomic counter: the started threads and the
 * caller run the same loop, so a slow item holds up only its own worker.
 */
#include "ops/photos/parallel_for.h"

#if defined(__linux__)
#include <sched.h>
#endif

#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

namespace kev::ops::photos {

std::uint64_t usable_processors() {
#if defined(__linux__)
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0)
            return static_cast<std::uint64_t>(n);
    }
#endif
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : n;
}

void parallel_for(std::size_t threads, std::size_t count,
                  const std::function<void(std::size_t)>& body) {
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1))
            body(i);
    };
    std::vector<std::thread> pool;
    // Counts from 1 because the caller is a worker too: threads = 8 with count = 3 starts two.
    for (std::size_t t = 1; t < threads && t < count; ++t) {
        try {
            pool.emplace_back(work);
        } catch (const std::system_error&) {
            break;
        }
    }
    work();
    // The threads use next and body by reference, so they must end before this returns.
    for (auto& th : pool)
        th.join();
}

}  // namespace kev::ops::photos
