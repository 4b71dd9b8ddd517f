#include "platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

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

class FileActions {
  public:
    FileActions() { ok_ = ::posix_spawn_file_actions_init(&fa_) == 0; }
    ~FileActions() {
        if (ok_)
            ::posix_spawn_file_actions_destroy(&fa_);
    }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    bool ok() const { return ok_; }
    posix_spawn_file_actions_t* get() { return &fa_; }

  private:
    posix_spawn_file_actions_t fa_;
    bool ok_ = false;
};

class SpawnAttr {
  public:
    SpawnAttr() { ok_ = ::posix_spawnattr_init(&attr_) == 0; }
    ~SpawnAttr() {
        if (ok_)
            ::posix_spawnattr_destroy(&attr_);
    }
    SpawnAttr(const SpawnAttr&) = delete;
    SpawnAttr& operator=(const SpawnAttr&) = delete;
    bool ok() const { return ok_; }
    posix_spawnattr_t* get() { return &attr_; }

  private:
    posix_spawnattr_t attr_;
    bool ok_ = false;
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
int drain(int out_fd, std::string& out, int err_fd, std::string& err) {
    std::array<pollfd, 2> fds{pollfd{out_fd, POLLIN, 0}, pollfd{err_fd, POLLIN, 0}};
    std::string* sinks[2] = {&out, &err};
    std::array<char, 65536> buf;
    int open = 2;
    while (open > 0) {
        int n = ::poll(fds.data(), fds.size(), -1);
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

Result<int, std::error_code> wait_for(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return fail(std::error_code(errno, std::system_category()));
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return 128;
}

}  // namespace

Result<ChildOutcome, std::error_code> run_child(const ChildCommand& command) {
    int out_fds[2];
    int err_fds[2];
    if (::pipe2(out_fds, O_CLOEXEC) != 0)
        return fail(std::error_code(errno, std::system_category()));
    Fd out_read(out_fds[0]);
    Fd out_write(out_fds[1]);
    if (::pipe2(err_fds, O_CLOEXEC) != 0)
        return fail(std::error_code(errno, std::system_category()));
    Fd err_read(err_fds[0]);
    Fd err_write(err_fds[1]);

    FileActions actions;
    SpawnAttr attr;
    if (!actions.ok() || !attr.ok())
        return fail(std::error_code(ENOMEM, std::system_category()));
    const std::string cwd = command.cwd.string();
    int rc =
        ::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (rc == 0)
        rc = ::posix_spawn_file_actions_adddup2(actions.get(), out_write.get(), STDOUT_FILENO);
    if (rc == 0)
        rc = ::posix_spawn_file_actions_adddup2(actions.get(), err_write.get(), STDERR_FILENO);
    // Descriptors this process opened without close-on-exec (sockets of the HTTP client,
    // among others) stay out of the child.
    if (rc == 0)
        rc = ::posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1);
    if (rc == 0 && !cwd.empty())
        rc = ::posix_spawn_file_actions_addchdir_np(actions.get(), cwd.c_str());
    // The child starts with no blocked signals and the default SIGPIPE, whatever this
    // process's threads have set.
    sigset_t empty;
    sigset_t defaults;
    sigemptyset(&empty);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    if (rc == 0)
        rc = ::posix_spawnattr_setsigmask(attr.get(), &empty);
    if (rc == 0)
        rc = ::posix_spawnattr_setsigdefault(attr.get(), &defaults);
    if (rc == 0)
        rc = ::posix_spawnattr_setflags(attr.get(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    if (rc != 0)
        return fail(std::error_code(rc, std::system_category()));

    std::vector<std::string> argv_text;
    argv_text.push_back(command.program);
    argv_text.insert(argv_text.end(), command.args.begin(), command.args.end());
    std::vector<char*> argv = pointers_to(argv_text);
    std::vector<std::string> env_text = child_environment(command);
    std::vector<char*> envp = pointers_to(env_text);

    pid_t pid = -1;
    rc = ::posix_spawnp(&pid, command.program.c_str(), actions.get(), attr.get(), argv.data(),
                        envp.data());
    if (rc != 0)
        return fail(std::error_code(rc, std::system_category()));
    // Only the child holds the writing ends now, so the reads below end when it does.
    out_write.reset();
    err_write.reset();

    ChildOutcome outcome;
    const int read_error = drain(out_read.get(), outcome.out, err_read.get(), outcome.err);
    out_read.reset();
    err_read.reset();
    auto code = wait_for(pid);
    if (!code)
        return fail(std::move(code).error());
    if (read_error != 0)
        return fail(std::error_code(read_error, std::system_category()));
    outcome.exit_code = *code;
    return outcome;
}

}  // namespace kev::platform
