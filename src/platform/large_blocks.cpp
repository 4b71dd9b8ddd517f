#include "platform/large_blocks.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace kev::platform {

void return_large_blocks_to_system() {
#if defined(__GLIBC__)
    // A fixed threshold also turns off the allocator's own raising of it.
    mallopt(M_MMAP_THRESHOLD, static_cast<int>(LARGE_BLOCK_BYTES));
#endif
}

}  // namespace kev::platform
