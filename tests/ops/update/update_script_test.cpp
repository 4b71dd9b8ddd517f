// The replacement script on its own, in a folder whose name would break a script that
// pasted paths into its text.
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ops/update/update_core.h"
#include "support/temp_dir.h"
#include "util/digest.h"
#include "util/file_io.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace kev::ops::update;

namespace {

// Each test gets its own folder holding both program files and the script. The old program is
// plain text and the new one a small shell script, so the content of the program file and the
// presence of started.txt show which steps were taken.
class UpdateScript : public ::testing::Test {
  protected:
    void SetUp() override {
        // The name holds both kinds of quotes, spaces, a semicolon and two command substitutions.
        // If the shell ever evaluated it as text, a touch would run and leave one of the files
        // that injected() looks for.
        base_ = root_ / "studio \"q\" 'x' $(touch pwned) `touch pwned2` ; dir";
        fs::create_directories(base_);
        new_program_ = base_ / DOWNLOAD_FILE;
        program_ = base_ / PROGRAM_FILE;
        // The "new program" leaves a mark next to itself when it starts.
        write(new_program_, "#!/bin/sh\necho started > \"$(dirname \"$0\")/started.txt\"\n");
        write(program_, "old program\n");
        // The download already carries the old program's mode (download_update gives it).
        fs::permissions(new_program_, PROGRAM_MODE);
        fs::permissions(program_, PROGRAM_MODE);
        auto script = write_update_script(base_);
        ASSERT_TRUE(script.ok()) << script.error();
        script_ = *script;
    }

    static void write(const fs::path& p, const std::string& text) {
        ASSERT_TRUE(kev::fileio::write_file_atomic(p, text).ok());
    }
    static std::string read(const fs::path& p) {
        return kev::fileio::read_file(p).value_or("<missing>");
    }

    // A process id that surely belongs to no running process any more.
    static long finished_pid() {
        // The child exits at once and waitpid() reaps it; until then it would remain a zombie that
        // still owns its id. _exit() keeps the child from running the exit handlers and flushing
        // the stdio buffers it copied from the test.
        const pid_t child = fork();
        if (child == 0)
            _exit(0);
        int status = 0;
        waitpid(child, &status, 0);
        return child;
    }

    static int run_and_wait(const std::vector<std::string>& args) {
        // The pointers refer to strings owned by args, which outlives the spawn. The list must end
        // with a null pointer, and args[0] is only the name the shell sees, since the path is
        // passed separately.
        std::vector<char*> argv;
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        pid_t pid = 0;
        if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv.data(), environ) != 0)
            return -1;
        int status = 0;
        waitpid(pid, &status, 0);
        // An end by signal gives -1, as a failed spawn does, and neither can be mistaken for an
        // exit code of 0 to 255.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    static bool wait_for(const fs::path& p) {
        // Looks up to 200 times, 50 ms apart, so it gives up after about 10 seconds.
        for (int i = 0; i < 200; ++i) {
            if (fs::exists(p))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    bool injected() const {
        return fs::exists("pwned") || fs::exists("pwned2") || fs::exists(base_ / "pwned") ||
               fs::exists(root_ / "pwned") || fs::exists(base_ / "pwned2");
    }

    static constexpr fs::perms PROGRAM_MODE = static_cast<fs::perms>(0750);
    kev::testing::TempDir temp_{"kev-script"};
    // Members are initialised in declaration order, so temp_ has to stay above root_, which reads
    // its path.
    fs::path root_ = temp_.path();
    fs::path base_, new_program_, program_, script_;
};

}  // namespace

TEST_F(UpdateScript, ReplacesStartsAndRemovesItself) {
    // The script text names no folder; the paths reach it as arguments.
    EXPECT_EQ(update_script_text().find(base_.string()), std::string::npos);
    auto started = start_update_script(script_, new_program_, program_, finished_pid());
    ASSERT_TRUE(started.ok()) << started.error();
    ASSERT_TRUE(wait_for(base_ / "started.txt")) << "the new program did not start";
    EXPECT_EQ(read(base_ / "started.txt"), "started\n");
    EXPECT_EQ(read(program_).rfind("#!/bin/sh", 0), 0u);
    // The script leaves the mode alone: no "chmod +x" widening 0750 to 0751.
    EXPECT_EQ(fs::status(program_).permissions() & fs::perms::mask, PROGRAM_MODE);
    EXPECT_FALSE(fs::exists(new_program_));
    // The mark says nothing about whether the script file is gone yet, so its removal gets up to
    // 100 × 20 ms = 2 seconds more.
    for (int i = 0; i < 100 && fs::exists(script_); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(fs::exists(script_));
    EXPECT_FALSE(injected());
}

TEST_F(UpdateScript, GivesUpWhenTheOldProgramKeepsRunning) {
    // The id is that of the test itself, which stays alive because it is blocked waiting for the
    // script. Giving up must leave both program files as they were and still remove the script.
    const int rc = run_and_wait({"/bin/sh", script_.string(), new_program_.string(),
                                 program_.string(), std::to_string(::getpid()), "1"});
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(read(program_), "old program\n");
    EXPECT_TRUE(fs::exists(new_program_));
    EXPECT_FALSE(fs::exists(script_));
    EXPECT_FALSE(fs::exists(base_ / "started.txt"));
    EXPECT_FALSE(injected());
}
