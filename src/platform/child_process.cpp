#include "platform/child_process.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/child_group.h"
#include "platform/program_path.h"

extern char** environ;

namespace kev::platform {

namespace {

class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

  private:
    int fd_ = -1;
};

bool has_key(const std::string& entry, const std::string& key) {
    return entry.size() > key.size() && entry.compare(0, key.size(), key) == 0 &&
           entry[key.size()] == '=';
}

std::vector<std::string> child_environment(const ChildCommand& command) {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        std::string entry(*e);
        bool replaced = false;
        for (const auto& [key, value] : command.set_env)
            replaced = replaced || has_key(entry, key);
        if (!replaced)
            env.push_back(std::move(entry));
    }
    for (const auto& [key, value] : command.set_env)
        env.push_back(key + "=" + value);
    for (const auto& [key, value] : command.default_env) {
        if (std::getenv(key.c_str()) == nullptr)
            env.push_back(key + "=" + value);
    }
    return env;
}

std::vector<char*> pointers_to(std::vector<std::string>& texts) {
    std::vector<char*> out;
    out.reserve(texts.size() + 1);
    for (auto& t : texts)
        out.push_back(t.data());
    out.push_back(nullptr);
    return out;
}

// Reads both streams until both have closed, so that neither pipe can fill and stall the
// child while the other is waited on. Returns 0 or the errno of a failed poll or read.
int drain(int out_fd, std::string& out, int err_fd, std::string& err, const ChildWatch* watch) {
    using Clock = std::chrono::steady_clock;
    std::array<pollfd, 2> fds{pollfd{out_fd, POLLIN, 0}, pollfd{err_fd, POLLIN, 0}};
    std::string* sinks[2] = {&out, &err};
    std::array<char, 65536> buf;
    const bool ticks = watch != nullptr && watch->tick;
    const auto every =
        ticks ? std::max(watch->every, std::chrono::milliseconds(1)) : std::chrono::milliseconds(0);
    auto next_tick = Clock::now() + every;
    int open = 2;
    while (open > 0) {
        int timeout = -1;
        if (ticks) {
            const auto now = Clock::now();
            if (now >= next_tick) {
                watch->tick();
                next_tick = now + every;
            }
            timeout = static_cast<int>(
                std::chrono::ceil<std::chrono::milliseconds>(next_tick - Clock::now()).count());
            timeout = std::max(timeout, 0);
        }
        int n = ::poll(fds.data(), fds.size(), timeout);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            ssize_t got = ::read(fds[i].fd, buf.data(), buf.size());
            if (got > 0) {
                sinks[i]->append(buf.data(), static_cast<std::size_t>(got));
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                if (got < 0)
                    return errno;
                fds[i].fd = -1;  // poll skips negative descriptors
                --open;
            }
        }
    }
    return 0;
}

// Ends what is left of the child's group and reaps the child. The group id cannot pass to
// another process before the leader is reaped, so the kill never reaches a stranger.
class ChildGroup {
  public:
    explicit ChildGroup(pid_t pid) : pid_(pid) {
        if (pid_ > 0)
            note_child_group(pid_);
    }
    ChildGroup(const ChildGroup&) = delete;
    ChildGroup& operator=(const ChildGroup&) = delete;
    ~ChildGroup() {
        if (pid_ > 0) {
            end_group();
            (void)wait_for_exit(nullptr);
        }
    }

    // Waits for the leader to exit, then ends the rest of the group and reaps the leader.
    // The signal that ended the leader, if one did, goes to `signal`.
    Result<int, std::error_code> finish(int* signal = nullptr) {
        siginfo_t info{};
        while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) < 0) {
            if (errno != EINTR)
                break;
        }
        end_group();
        auto code = wait_for_exit(signal);
        pid_ = -1;
        return code;
    }

  private:
    void end_group() {
        ::kill(-pid_, SIGKILL);
        forget_child_group(pid_);
    }
    Result<int, std::error_code> wait_for_exit(int* signal) {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0) {
            if (errno != EINTR)
                return fail(std::error_code(errno, std::system_category()));
        }
        if (WIFEXITED(status))
            return WEXITSTATUS(status);
        if (WIFSIGNALED(status)) {
            if (signal)
                *signal = WTERMSIG(status);
            return 128 + WTERMSIG(status);
        }
        return 128;
    }
    pid_t pid_;
};

[[noreturn]] void report_and_exit(int report_fd, int err) {
    (void)!::write(report_fd, &err, sizeof err);
    ::_exit(127);
}

// Between fork and exec only calls that are safe in a child of a threaded process. A failure
// is written to report_fd as its errno; the exec closes report_fd on success.
[[noreturn]] void become_child(const char* path, char* const* argv, char* const* envp,
                               const char* cwd, int out_fd, int err_fd, int report_fd,
                               pid_t parent) {
    const auto die = [report_fd](int err) { report_and_exit(report_fd, err); };
    ::setpgid(0, 0);
    // Killed with this program even when it cannot clean up (SIGKILL, a crash).
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
        die(errno);
    if (::getppid() != parent)
        die(ESRCH);  // the program died before the signal was set
    // The child starts with the default actions and no blocked signal, whatever this
    // process's threads have set (an ignored SIGPIPE among them).
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (const int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP})
        ::sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (in < 0)
        die(errno);
    if (::dup2(in, STDIN_FILENO) < 0 || ::dup2(out_fd, STDOUT_FILENO) < 0 ||
        ::dup2(err_fd, STDERR_FILENO) < 0)
        die(errno);
    if (cwd[0] != '\0' && ::chdir(cwd) != 0)
        die(errno);
    // Descriptors this process opened without close-on-exec (sockets of the HTTP client,
    // among others) stay out of the child.
    if (::close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC) != 0)
        die(errno);
    ::execve(path, argv, envp);
    report_and_exit(report_fd, errno);
}

}  // namespace

Result<ChildOutcome, std::error_code> run_child(const ChildCommand& command,
                                                const ChildWatch* watch) {
    auto path = find_program(command.program);
    if (!path)
        return fail(path.error());
    int out_fds[2];
    int err_fds[2];
    int report_fds[2];
    if (::pipe2(out_fds, O_CLOEXEC) != 0)
        return fail(std::error_code(errno, std::system_category()));
    Fd out_read(out_fds[0]);
    Fd out_write(out_fds[1]);
    if (::pipe2(err_fds, O_CLOEXEC) != 0)
        return fail(std::error_code(errno, std::system_category()));
    Fd err_read(err_fds[0]);
    Fd err_write(err_fds[1]);
    if (::pipe2(report_fds, O_CLOEXEC) != 0)
        return fail(std::error_code(errno, std::system_category()));
    Fd report_read(report_fds[0]);
    Fd report_write(report_fds[1]);

    const std::string path_text = path->string();
    const std::string cwd = command.cwd.string();
    std::vector<std::string> argv_text;
    argv_text.push_back(command.program);
    argv_text.insert(argv_text.end(), command.args.begin(), command.args.end());
    std::vector<char*> argv = pointers_to(argv_text);
    std::vector<std::string> env_text = child_environment(command);
    std::vector<char*> envp = pointers_to(env_text);

    // No signal handler of this process may run in the child before its exec.
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &before);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        become_child(path_text.c_str(), argv.data(), envp.data(), cwd.c_str(), out_write.get(),
                     err_write.get(), report_write.get(), parent);
    }
    const int fork_error = pid < 0 ? errno : 0;
    // The group exists before any signal can reach this process again: set here as well, so
    // that a stop arriving before the child got to it still finds the group.
    if (pid > 0)
        ::setpgid(pid, pid);
    ChildGroup group(pid);
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (pid < 0)
        return fail(std::error_code(fork_error, std::system_category()));
    // Only the child holds the writing ends now, so the reads below end when it does.
    out_write.reset();
    err_write.reset();
    report_write.reset();

    int start_error = 0;
    ssize_t got = 0;
    do {
        got = ::read(report_read.get(), &start_error, sizeof start_error);
    } while (got < 0 && errno == EINTR);
    if (got == static_cast<ssize_t>(sizeof start_error)) {
        (void)group.finish();
        return fail(std::error_code(start_error, std::system_category()));
    }

    ChildOutcome outcome;
    const int read_error = drain(out_read.get(), outcome.out, err_read.get(), outcome.err, watch);
    out_read.reset();
    err_read.reset();
    auto code = group.finish(&outcome.signal);
    if (!code)
        return fail(std::move(code).error());
    if (read_error != 0)
        return fail(std::error_code(read_error, std::system_category()));
    outcome.exit_code = *code;
    return outcome;
}

}  // namespace kev::platform
