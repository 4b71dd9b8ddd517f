/*
 * Passes the kernel a huge-page hint for a buffer, where the platform defines one.
 */
#include "ops/photos/huge_pages.h"

#include <sys/mman.h>

#include <cstdint>

namespace kev::ops::photos {

void advise_huge_pages(void* p, std::size_t n) noexcept {
#if defined(MADV_HUGEPAGE)
    const auto begin = reinterpret_cast<std::uintptr_t>(p);
    // Start rounds up and end down: 4 MiB starting at 3 MiB leaves only 4 to 6 MiB.
    const std::uintptr_t first = (begin + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
    const std::uintptr_t last = (begin + n) / HUGE_PAGE * HUGE_PAGE;
    if (last > first)
        ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)p;
    (void)n;
#endif
}

}  // namespace kev::ops::photos
