// The child-process runner and the private-file writer. The child programs here are the
// system shell and its tools, each given as an argument vector.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/child_group.h"
#include "platform/child_process.h"
#include "platform/private_file.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace kev::platform {
namespace {

namespace fs = std::filesystem;

// The script travels as one argument after -c, so no second layer of quoting applies to it. Folder
// and environment keep their defaults until a test sets them.
ChildCommand shell(const std::string& script) {
    ChildCommand c;
    c.program = "sh";
    c.args = {"-c", script};
    return c;
}

using kev::testing::read_bytes;

TEST(RunChild, BothStreamsAreReadWholeWhileTheChildWritesThemInTurn) {
    // Far more than a pipe holds on either stream, written one after the other: a reader
    // that waited on one stream alone would stall the child on the other.
    auto run =
        run_child(shell("head -c 300000 /dev/zero | tr '\\0' e >&2; "
                        "head -c 200000 /dev/zero | tr '\\0' o; "
                        "head -c 100000 /dev/zero | tr '\\0' e >&2; exit 7"));
    ASSERT_TRUE(run) << run.error().message();
    EXPECT_EQ(run->exit_code, 7);
    EXPECT_EQ(run->out, std::string(200000, 'o'));
    // 300000 bytes come before the standard output and 100000 after it, so the reader must keep
    // both streams apart and go on with the first one after the second has been filled.
    EXPECT_EQ(run->err, std::string(400000, 'e'));
}

TEST(RunChild, WorkingFolderEmptyInputAndEnvironment) {
    kev::testing::TempDir dir;
    ::setenv("KEV_REPLACED", "parent", 1);
    ::setenv("KEV_KEPT", "parent", 1);
    ::unsetenv("KEV_ADDED");
    // The output shows three things in order: the working folder, whatever standard input holds,
    // and the three variables as the child sees them.
    auto c = shell("pwd; cat; echo \"[$KEV_REPLACED|$KEV_KEPT|$KEV_ADDED]\"");
    c.cwd = dir.path();
    c.set_env = {{"KEV_REPLACED", "child"}};
    // set_env wins over an inherited value, while default_env only fills a name the parent lacks:
    // KEV_KEPT stays "parent" and KEV_ADDED becomes "default".
    c.default_env = {{"KEV_KEPT", "default"}, {"KEV_ADDED", "default"}};
    auto run = run_child(c);
    ASSERT_TRUE(run) << run.error().message();
    EXPECT_EQ(run->exit_code, 0);
    // cat reads the null device: nothing, and at once.
    EXPECT_EQ(run->out, fs::canonical(dir.path()).string() + "\n[child|parent|default]\n");
    // The replacement belongs to the child alone; the environment of this process must not change.
    EXPECT_EQ(::getenv("KEV_REPLACED"), std::string("parent"));
}

TEST(RunChild, DescriptorsOfThisProcessStayOutOfTheChild) {
    const int fd = ::open("/dev/null", O_RDONLY);  // no close-on-exec on purpose
    ASSERT_GE(fd, 0);
    // A fixed, high number lets the script name the descriptor and keeps it clear of the low ones
    // a shell opens for itself. dup2() leaves close-on-exec off on the copy, so it would survive
    // an exec unless the runner closes it.
    const int high = ::dup2(fd, 57);
    ASSERT_EQ(high, 57);
    auto run = run_child(shell("test -e /proc/self/fd/57 && echo leaked || echo closed"));
    ::close(fd);
    ::close(high);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->out, "closed\n");
}

TEST(RunChild, FailuresToStartAndEndsBySignal) {
    // A program that cannot be found is reported as an error carrying errno, not as an exit code
    // such as the 127 a shell would give.
    auto missing = run_child(ChildCommand{"kev-no-such-program-here", {}, {}, {}, {}});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().value(), ENOENT);

    auto c = shell("true");
    c.cwd = "/nonexistent/kev-folder";
    auto bad_cwd = run_child(c);
    ASSERT_FALSE(bad_cwd);
    EXPECT_EQ(bad_cwd.error().value(), ENOENT);

    // $$ is the shell's own id, so it kills itself. An end by signal is still a successful run,
    // reported as 128 plus the signal number, here 137.
    auto killed = run_child(shell("kill -9 $$"));
    ASSERT_TRUE(killed);
    EXPECT_EQ(killed->exit_code, 128 + 9);
}

// Whether the process is gone (or only waits to be reaped by whoever adopted it).
bool gone_within(pid_t pid, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        // No readable stat entry means that the process no longer exists.
        if (!std::getline(stat, line))
            return true;
        // The name in parentheses may itself hold spaces or parentheses, so the last one is
        // searched for; the state letter stands two characters on. In "412 (sleep) Z 1" the
        // parenthesis is at 10 and the Z at 12.
        const auto close = line.rfind(')');
        if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z')
            return true;
        // The time is checked after the look, so even a zero limit looks once.
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

TEST(RunChild, WhatTheChildLeftRunningInItsGroupEndsWithTheWaitWhichTicksMeanwhile) {
    int ticks = 0;
    // The child runs for about 300 ms, room for some seven ticks of 40 ms; asking for three leaves
    // slack on a busy machine.
    ChildWatch watch{std::chrono::milliseconds(40), [&] { ++ticks; }};
    // The background sleep sends its output to the null device so that it does not hold the pipes
    // open, and its id is all that the run prints.
    auto run = run_child(shell("sleep 30 >/dev/null 2>&1 & echo $!; sleep 0.3"), &watch);
    ASSERT_TRUE(run) << run.error().message();
    EXPECT_GE(ticks, 3);
    const pid_t left = static_cast<pid_t>(std::stol(run->out));
    // Three seconds is far below the 30 the sleep would last, so it cannot pass by ending on its
    // own.
    EXPECT_TRUE(gone_within(left, std::chrono::seconds(3))) << left;
}

TEST(RunChild, AnExitThatSkipsTheWaitStillEndsWhatTheChildStarted) {
    // As the desktop's quit does while an export waits: the group is ended from another thread.
    kev::testing::TempDir dir;
    const fs::path pid_file = dir.path() / "grandchild";
    // The id is written under another name and then renamed, so the test never sees the file
    // without its content. The final wait keeps the shell alive until its group is ended.
    auto c = shell(
        "sleep 30 >/dev/null 2>&1 & echo $! > grandchild.tmp && "
        "mv grandchild.tmp grandchild; wait");
    c.cwd = dir.path();
    // Filled by the waiting thread and read only after join(), which orders the two accesses.
    std::optional<Result<ChildOutcome, std::error_code>> run;
    std::thread waiting([&] { run.emplace(run_child(c)); });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!fs::exists(pid_file) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(pid_file));
    const pid_t grandchild = static_cast<pid_t>(std::stol(read_bytes(pid_file)));
    end_child_groups();
    waiting.join();
    ASSERT_TRUE(*run) << run->error().message();
    // The shell was still in its wait, so its end can only come from the kill: 128 + 9 = 137.
    EXPECT_EQ((*run)->exit_code, 128 + SIGKILL);
    EXPECT_TRUE(gone_within(grandchild, std::chrono::seconds(3))) << grandchild;
}

TEST(PrivateFile, OwnerOnlyEvenOverAnOlderOpenFileAndNeverThroughALink) {
    kev::testing::TempDir dir;
    // With an empty mask nothing is taken away from the mode asked for, so the owner-only result
    // must come from the writer itself.
    const mode_t old_mask = ::umask(0);
    const fs::path fresh = dir.path() / "fresh.py";
    EXPECT_FALSE(write_private_file(fresh, "print(1)\n"));
    EXPECT_EQ(fs::status(fresh).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(read_bytes(fresh), "print(1)\n");

    const fs::path older = dir.path() / "older.py";
    std::ofstream(older) << "a much longer earlier content\n";
    fs::permissions(older, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    // The older file is longer and has mode 0744. Without truncation its tail would follow "new",
    // and a mode given only at creation would leave it readable by others.
    EXPECT_FALSE(write_private_file(older, "new"));
    EXPECT_EQ(fs::status(older).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(read_bytes(older), "new");
    ::umask(old_mask);

    const fs::path victim = dir.path() / "victim.txt";
    std::ofstream(victim) << "keep";
    const fs::path link = dir.path() / "link.py";
    fs::create_symlink(victim, link);
    const auto err = write_private_file(link, "overwritten");
    // ELOOP is the error of an open that refuses to follow a link in the last part of the path;
    // the file behind the link keeps its content.
    EXPECT_EQ(err.value(), ELOOP);
    EXPECT_EQ(read_bytes(victim), "keep");
}

}  // namespace
}  // namespace kev::platform
