// How the allocator treats large blocks in a long-running process.
#pragma once

#include <cstddef>

namespace kev::platform {

// Blocks from this size up are mapped for themselves and unmapped when freed.
inline constexpr std::size_t LARGE_BLOCK_BYTES = std::size_t{1} << 20;

// Makes every block of LARGE_BLOCK_BYTES or more go back to the system once it is freed. By
// default the allocator raises that limit to the size of the largest block freed so far, so
// after one photo preparation its decode buffers (tens of MB, on worker threads with arenas of
// their own) stay resident in every arena and the desktop grows with each preparation.
// Harmless to call more than once; a no-op where the allocator has no such setting.
void return_large_blocks_to_system();

}  // namespace kev::platform
