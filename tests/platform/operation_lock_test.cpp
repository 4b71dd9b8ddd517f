/*
 * Checks a lock tied to a file, which one operation holds for as long as its OperationLock object
 * lives. A take ends as held, busy or unavailable, and a busy one names the holder by the label
 * the holder left in the file. The tests compete for the same file within one process, across a
 * fork and in the moment before the label is written.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/operation_lock.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using kev::platform::OperationLock;

namespace {

TEST(OperationLock, ASecondTakeIsRefusedWithTheHoldersLabelUntilTheFirstEnds) {
    kev::testing::TempDir temp{"kev-oplock"};
    const fs::path file = temp.path() / ".lock";
    {
        auto first = OperationLock::try_take(file, "Синхронизация каталога");
        ASSERT_TRUE(first.held());
        auto second = OperationLock::try_take(file, "Восстановление каталога");
        EXPECT_TRUE(second.busy());
        EXPECT_EQ(second.holder(), "Синхронизация каталога");
        // Moving hands the hold over: the next take is still refused, although the first object no
        // longer owns the lock.
        OperationLock moved = std::move(first);
        EXPECT_TRUE(moved.held());
        EXPECT_TRUE(OperationLock::try_take(file, "x").busy());
    }
    // Both objects ended with the block, which frees the lock.
    auto again = OperationLock::try_take(file, "Восстановление каталога");
    EXPECT_TRUE(again.held());
}

TEST(OperationLock, AnotherProcessIsRefusedWhileHeld) {
    kev::testing::TempDir temp{"kev-oplock"};
    const fs::path file = temp.path() / ".lock";
    auto held = OperationLock::try_take(file, "Ретушь");
    ASSERT_TRUE(held.held());
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child reports through its exit code because a failed expectation there would not reach
    // the parent. _exit() skips the destructors of the copied lock and temporary folder, which
    // belong to the parent.
    if (child == 0) {
        auto other = OperationLock::try_take(file, "другая");
        ::_exit(other.busy() && other.holder() == "Ретушь" ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// The holder empties the file before it writes its label; a second run in between waits for
// the label instead of naming no one.
TEST(OperationLock, ASecondTakeBetweenTheLockAndTheLabelStillNamesTheHolder) {
    kev::testing::TempDir temp{"kev-oplock"};
    const fs::path file = temp.path() / ".lock";
    auto held = OperationLock::try_take(file, "Ретушь");
    ASSERT_TRUE(held.held());
    // Emptying the file recreates the state between locking and labelling, while the lock itself
    // stays held. The label returns about 3 ms later, within the time the second take is expected
    // to wait.
    fs::resize_file(file, 0);
    std::thread labeller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        std::ofstream(file, std::ios::binary) << "Ретушь";
    });
    auto second = OperationLock::try_take(file, "другая");
    labeller.join();
    EXPECT_TRUE(second.busy());
    EXPECT_EQ(second.holder(), "Ретушь");
}

TEST(OperationLock, AMissingFolderHoldsNothing) {
    kev::testing::TempDir temp{"kev-oplock"};
    // The lock file cannot be created in a folder that does not exist. That is reported apart from
    // busy, since there is no holder to name.
    auto lock = OperationLock::try_take(temp.path() / "нет" / ".lock", "x");
    EXPECT_EQ(lock.state(), OperationLock::State::Unavailable);
    EXPECT_FALSE(lock.held());
}

}  // namespace
