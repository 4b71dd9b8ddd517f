// The calling thread without the superuser's power over file modes, while it lives: the file
// modes then bind as they bind the studio's own account (the tests run as root here). The
// other threads keep theirs; a thread it starts meanwhile is bound as well.
#pragma once

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kev::testing {

class BoundByFileModes {
  public:
    BoundByFileModes() {
        if (::syscall(SYS_capget, &header_, saved_) != 0)
            return;
        __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
        for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
            lowered[cap / 32].effective &= ~(1u << (cap % 32));
        active_ = ::syscall(SYS_capset, &header_, lowered) == 0;
    }
    ~BoundByFileModes() {
        if (active_)
            (void)::syscall(SYS_capset, &header_, saved_);
    }
    BoundByFileModes(const BoundByFileModes&) = delete;
    BoundByFileModes& operator=(const BoundByFileModes&) = delete;
    // False when the thread could not give its power up: a test that needs the modes to bind
    // is skipped then.
    bool active() const { return active_; }

  private:
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2] = {};
    bool active_ = false;
};

}  // namespace kev::testing
