/*
 * Starts the client as a child process, feeds its standard input and collects its output, error
 * text and exit code. The fixture gives each test a base folder holding the executable and its
 * configuration, and its run methods pass that executable to the process runner. Sign-in goes
 * through the program, while settings and orders are written straight to disk. The base setup must
 * run before any of this, and a derived fixture has to call it first.
 */
#include "cli/cli_fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include "api/state_files.h"
#include "cli/cli_help.h"

extern char** environ;

namespace kev::cli::test {

namespace {

// Owns both ends of a pipe. They close on exec, so the child keeps only the copies made onto
// descriptors 0, 1 and 2. A closed end becomes -1, which makes closing it again harmless and tells
// the caller it is gone.
class Pipe {
  public:
    Pipe() {
        if (pipe2(fd_, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
    }
    ~Pipe() {
        close_read();
        close_write();
    }
    int read_end() const { return fd_[0]; }
    int write_end() const { return fd_[1]; }
    void close_read() { close_fd(fd_[0]); }
    void close_write() { close_fd(fd_[1]); }

  private:
    static void close_fd(int& fd) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    int fd_[2] = {-1, -1};
};

}  // namespace

SpawnArgs::SpawnArgs(const std::filesystem::path& exe, const std::vector<std::string>& args)
    : text{exe.string()} {
    text.insert(text.end(), args.begin(), args.end());
    // Pointers are taken only once the vector is complete, because growing it could move the
    // strings.
    for (auto& a : text)
        pointers.push_back(a.data());
    pointers.push_back(nullptr);
}

// Throws if the child can't be started. A child that hangs or dies from a signal gives exit code
// -1 along with whatever it had printed.
ProcessResult run_program(const std::filesystem::path& exe, const std::vector<std::string>& args,
                          const std::string& stdin_text, const std::filesystem::path& cwd) {
    Pipe in, out, err;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in.read_end(), 0);
    posix_spawn_file_actions_adddup2(&actions, out.write_end(), 1);
    posix_spawn_file_actions_adddup2(&actions, err.write_end(), 2);
    if (!cwd.empty())
        posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());

    SpawnArgs argv(exe, args);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        throw std::runtime_error("posix_spawn failed");
    // The parent must drop its copies of the child's ends. While it held a write end open, reading
    // the output would never reach the end.
    in.close_read();
    out.close_write();
    err.close_write();

    ProcessResult result;
    std::size_t written = 0;
    if (stdin_text.empty())
        in.close_write();
    bool out_open = true, err_open = true;
    // Both outputs are drained in one loop, since a child blocked on a full error pipe would never
    // finish its output.
    while (out_open || err_open) {
        pollfd fds[3];
        nfds_t n = 0;
        if (out_open)
            fds[n++] = {out.read_end(), POLLIN, 0};
        if (err_open)
            fds[n++] = {err.read_end(), POLLIN, 0};
        if (in.write_end() >= 0)
            fds[n++] = {in.write_end(), POLLOUT, 0};
        // The 20 seconds limit each wait, not the whole run.
        if (poll(fds, n, 20000) <= 0)
            break;  // a hung child fails the test below
        for (nfds_t i = 0; i < n; ++i) {
            if (!fds[i].revents)
                continue;
            if (fds[i].fd == in.write_end()) {
                // A write may take only part of the text, so the next one continues from the count
                // written so far.
                const ssize_t w = ::write(in.write_end(), stdin_text.data() + written,
                                          stdin_text.size() - written);
                if (w > 0)
                    written += static_cast<std::size_t>(w);
                if (w <= 0 || written == stdin_text.size())
                    in.close_write();
                continue;
            }
            char buf[4096];
            const ssize_t r = ::read(fds[i].fd, buf, sizeof buf);
            std::string& sink = fds[i].fd == out.read_end() ? result.out : result.err;
            if (r > 0) {
                sink.append(buf, static_cast<std::size_t>(r));
            } else if (fds[i].fd == out.read_end()) {
                out_open = false;
            } else {
                err_open = false;
            }
        }
    }
    int status = 0;
    // An output still open here means the loop gave up waiting. The child is killed so that
    // waitpid can return.
    if (out_open || err_open)
        kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// A hard link avoids copying the executable for each test; where linking fails, for example across
// file systems, it is copied.
void CliTest::SetUp() {
    exe_ = base_ / "kevrolin-client";
    std::error_code ec;
    std::filesystem::create_hard_link(KEV_TEST_CLIENT_EXE, exe_, ec);
    if (ec)
        std::filesystem::copy_file(KEV_TEST_CLIENT_EXE, exe_);
    std::filesystem::create_directories(base_ / "cwd");
    svc_.write_config(base_);
}

ProcessResult CliTest::run(const std::vector<std::string>& args, const std::string& stdin_text) {
    // Another working directory proves the state files are found beside the program.
    return run_program(exe_, args, stdin_text, base_ / "cwd");
}

ProcessResult CliTest::run_in(const std::filesystem::path& cwd,
                              const std::vector<std::string>& args) {
    return run_program(exe_, args, {}, cwd);
}

// Recorded requests are cleared after login, so a test's first request is the first one made by
// its own command.
void CliTest::sign_in() {
    svc_.site.route("POST", "/api/login", standin::Reply::json(R"({"token":"tok-1"})"));
    auto r = run({"login", "studio", "secret"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    svc_.site.clear_requests();
}

void CliTest::set_setting(const std::string& key, const std::string& value) {
    api::settings_set(base_, key, value);
}

// Every order gets the same title and school; only the id and folder differ. A failed write marks
// the test as failed but still returns the path.
std::filesystem::path CliTest::make_order(std::uint64_t id, const std::string& name) {
    api::Album album;
    album.id = id;
    album.title = "11 А";
    album.org_name = "Школа №5";
    const auto folder = base_ / name;
    EXPECT_TRUE(api::write_album_info(folder, album).ok());
    return folder;
}

std::string help_error() {
    return "ОШИБКА: " + std::string(CLI_HELP) + "\n";
}

}  // namespace kev::cli::test
