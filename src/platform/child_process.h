// Runs an outside program to its end: found through the search path, started with an
// argument vector (never through a shell), with its own working folder, empty standard input
// and both output streams captured whole. The program leads a process group of its own, and
// that group never outlives this program: it is ended when the wait ends for any reason, when
// this program is stopped by SIGINT, SIGTERM or SIGHUP, and (through the parent-death signal)
// when it is killed outright.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "util/result.h"

namespace kev::platform {

struct ChildCommand {
    std::string program;            // a bare name is looked up in PATH
    std::vector<std::string> args;  // after the program name
    std::filesystem::path cwd;      // empty: the caller's working folder
    // Set in the child's copy of this process's environment, replacing any value it has.
    std::vector<std::pair<std::string, std::string>> set_env;
    // Set in the child's environment only when this process does not have them.
    std::vector<std::pair<std::string, std::string>> default_env;
};

struct ChildOutcome {
    // The program's exit status; a program ended by a signal reports 128 + the signal number.
    int exit_code = 0;
    // The signal that ended the program; 0 when it exited by itself.
    int signal = 0;
    std::string out;
    std::string err;
};

// What the waiting thread does meanwhile: tick is called about every `every` until the wait
// ends, on the thread that waits.
struct ChildWatch {
    std::chrono::milliseconds every{1000};
    std::function<void()> tick;
};

// Starts the program and waits until it has exited and both of its output streams have
// closed; there is no time limit. Whatever of its group is still running then is killed. The
// error is why it could not be started or waited for.
Result<ChildOutcome, std::error_code> run_child(const ChildCommand& command,
                                                const ChildWatch* watch = nullptr);

}  // namespace kev::platform
