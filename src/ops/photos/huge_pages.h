// Large buffers that a worker keeps from one photo to the next are backed by huge pages where
// the system has them: a few page faults for each 2 MiB instead of 512, and fewer TLB misses.
#pragma once

#include <cstddef>

namespace kev::ops::photos {

inline constexpr std::size_t HUGE_PAGE = 2u << 20;

// Asks for huge pages over the whole 2 MiB pages inside [p, p + n); only a hint, for memory
// not touched yet.
void advise_huge_pages(void* p, std::size_t n) noexcept;

}  // namespace kev::ops::photos
