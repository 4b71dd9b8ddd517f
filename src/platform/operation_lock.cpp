#include "platform/operation_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <thread>

namespace kev::platform {

namespace {

constexpr std::size_t HOLDER_MAX_BYTES = 512;

std::string read_holder(int fd) {
    std::array<char, HOLDER_MAX_BYTES> buf{};
    ssize_t got;
    do {
        got = ::pread(fd, buf.data(), buf.size(), 0);
    } while (got < 0 && errno == EINTR);
    if (got <= 0)
        return {};
    return std::string(buf.data(), static_cast<std::size_t>(got));
}

// A holder empties the file before it writes its label: a run that comes in between reads
// nothing, and would name the wrong work, so it looks again for a moment.
std::string read_busy_holder(int fd) {
    std::string holder = read_holder(fd);
    for (int attempt = 0; holder.empty() && attempt < 20; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        holder = read_holder(fd);
    }
    return holder;
}

void write_holder(int fd, std::string_view label) {
    // The label only helps a second run say what it waits for: a failed write loses nothing.
    if (::ftruncate(fd, 0) != 0)
        return;
    const std::string_view text = label.substr(0, HOLDER_MAX_BYTES);
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n =
            ::pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

OperationLock OperationLock::try_take(const std::filesystem::path& lock_file,
                                      std::string_view label) {
    const int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        return OperationLock(State::Unavailable, -1, {});
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int err = errno;
        std::string holder = err == EWOULDBLOCK ? read_busy_holder(fd) : std::string();
        ::close(fd);
        return OperationLock(err == EWOULDBLOCK ? State::Busy : State::Unavailable, -1,
                             std::move(holder));
    }
    write_holder(fd, label);
    return OperationLock(State::Held, fd, std::string(label));
}

OperationLock::OperationLock(OperationLock&& other) noexcept
    : state_(other.state_), fd_(other.fd_), holder_(std::move(other.holder_)) {
    other.fd_ = -1;
    other.state_ = State::Unavailable;
}

OperationLock& OperationLock::operator=(OperationLock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        state_ = other.state_;
        fd_ = other.fd_;
        holder_ = std::move(other.holder_);
        other.fd_ = -1;
        other.state_ = State::Unavailable;
    }
    return *this;
}

OperationLock::~OperationLock() {
    // The label stays in the file: the next holder overwrites it, and a reader only trusts
    // it while the lock is held.
    if (fd_ >= 0)
        ::close(fd_);  // closing the last descriptor releases the lock
}

}  // namespace kev::platform
