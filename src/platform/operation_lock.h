// One operation at a time on a folder, across processes and within one: an advisory lock on
// a lock file that also names the operation holding it, so that a second run can say what it
// waits for.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

namespace kev::platform {

class OperationLock {
  public:
    enum class State {
        Held,         // this object holds the lock
        Busy,         // another run holds it; holder() names its operation
        Unavailable,  // the lock file cannot be opened (a read-only folder): nothing is held
    };

    // Takes the lock on lock_file (created when missing) without waiting, and writes label
    // into it for a second run to read. Each call opens the file anew, so two takes in one
    // process exclude each other as two processes do.
    static OperationLock try_take(const std::filesystem::path& lock_file, std::string_view label);

    OperationLock(OperationLock&& other) noexcept;
    OperationLock& operator=(OperationLock&& other) noexcept;
    OperationLock(const OperationLock&) = delete;
    OperationLock& operator=(const OperationLock&) = delete;
    ~OperationLock();

    State state() const { return state_; }
    bool held() const { return state_ == State::Held; }
    bool busy() const { return state_ == State::Busy; }
    // The label the holder wrote; empty when it could not be read (the holder may not have
    // written it yet).
    const std::string& holder() const { return holder_; }

  private:
    OperationLock(State state, int fd, std::string holder)
        : state_(state), fd_(fd), holder_(std::move(holder)) {}
    State state_ = State::Unavailable;
    int fd_ = -1;
    std::string holder_;
};

}  // namespace kev::platform
