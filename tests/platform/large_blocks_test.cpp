// Large blocks freed on worker threads go back to the system: a long-running desktop does not
// keep the decode buffers of every photo preparation it ran.
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/large_blocks.h"

// gcc names its sanitizers by macro, clang by feature test.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KEV_SANITIZER_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KEV_SANITIZER_ALLOCATOR 1
#endif
#endif

namespace {

long resident_kib() {
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    }
    return -1;
}

// One buffer filled and freed on a thread of its own, as a preparation's worker does.
void fill_and_free_on_a_worker(std::size_t bytes) {
    std::thread([bytes] {
        auto* p = static_cast<volatile char*>(::operator new(bytes));
        for (std::size_t i = 0; i < bytes; i += 4096)
            p[i] = 1;
        ::operator delete(const_cast<char*>(p));
    }).join();
}

TEST(LargeBlocks, FreedOnWorkersTheyLeaveNothingResident) {
#ifdef KEV_SANITIZER_ALLOCATOR
    GTEST_SKIP() << "a sanitizer's allocator stands in for the C library's, whose limit this sets";
#endif
    kev::platform::return_large_blocks_to_system();
    constexpr std::size_t MIB = std::size_t{1} << 20;
    // The first round, which by default would raise the allocator's threshold above 24 MiB.
    fill_and_free_on_a_worker(30 * MIB);
    const long before = resident_kib();
    ASSERT_GT(before, 0);
    for (std::size_t mib : {24, 20, 16, 8, 2})
        fill_and_free_on_a_worker(mib * MIB);
    EXPECT_LT(resident_kib() - before, 8 * 1024) << "KiB kept after the rounds";
}

}  // namespace
