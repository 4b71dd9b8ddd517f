#include "platform/child_group.h"

#include <signal.h>

#include <array>
#include <atomic>
#include <mutex>

namespace kev::platform {

namespace {

// Read by the signal handler, which can reach nothing else: a fixed table of atomics, no lock.
constexpr std::size_t GROUP_SLOTS = 32;
std::array<std::atomic<pid_t>, GROUP_SLOTS> live_groups{};

constexpr std::array<int, 3> ENDING_SIGNALS = {SIGINT, SIGTERM, SIGHUP};

void end_groups_then_die(int sig) {
    end_child_groups();
    // SA_RESETHAND has put the default action back: the signal, pending until this handler
    // returns, then ends the program as it would have without the handler.
    ::raise(sig);
}

void set_handlers() {
    for (const int sig : ENDING_SIGNALS) {
        struct sigaction old {};
        if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler != SIG_DFL ||
            (old.sa_flags & SA_SIGINFO) != 0)
            continue;  // ignored (nohup) or handled by someone else: left as it is
        struct sigaction act {};
        act.sa_handler = end_groups_then_die;
        sigfillset(&act.sa_mask);
        act.sa_flags = SA_RESETHAND;
        ::sigaction(sig, &act, nullptr);
    }
}

}  // namespace

bool note_child_group(pid_t group) {
    static std::once_flag handlers;
    std::call_once(handlers, set_handlers);
    for (auto& slot : live_groups) {
        pid_t free = 0;
        if (slot.compare_exchange_strong(free, group))
            return true;
    }
    return false;
}

void forget_child_group(pid_t group) {
    for (auto& slot : live_groups) {
        pid_t held = group;
        if (slot.compare_exchange_strong(held, 0))
            return;
    }
}

void end_child_groups() {
    // Only atomics and kill: the signal handler calls this too. The slots stay: each waiting
    // thread forgets its own group before it reaps the leader, so the id cannot have passed to
    // a stranger in between.
    for (auto& slot : live_groups) {
        const pid_t group = slot.load();
        if (group > 0)
            ::kill(-group, SIGKILL);
    }
}

}  // namespace kev::platform
