#include "cli/password_input.h"

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

namespace kev::cli {

namespace {

// Turns the terminal's echo off for its lifetime and puts the old mode back, also when the
// read fails.
class EchoOff {
  public:
    explicit EchoOff(int fd) : fd_(fd) {
        if (tcgetattr(fd_, &saved_) != 0)
            return;
        termios quiet = saved_;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL;
        active_ = tcsetattr(fd_, TCSAFLUSH, &quiet) == 0;
    }
    ~EchoOff() {
        if (active_)
            tcsetattr(fd_, TCSAFLUSH, &saved_);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

  private:
    int fd_;
    termios saved_{};
    bool active_ = false;
};

}  // namespace

Result<std::string> read_secret_line(std::string_view prompt) {
    std::string line;
    bool got = false;
    if (isatty(STDIN_FILENO)) {
        // Echo goes off before the prompt appears, so nothing typed after it can show.
        EchoOff quiet(STDIN_FILENO);
        std::cerr << prompt << std::flush;
        got = static_cast<bool>(std::getline(std::cin, line));
    } else {
        got = static_cast<bool>(std::getline(std::cin, line));
    }
    if (!got && line.empty())
        return fail(Error("Пароль не введён."));
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

}  // namespace kev::cli
