// How a stand-in program lives as a separate process: it runs until its standard input
// closes (the parent went away) or SIGTERM/SIGINT arrives.
#pragma once

#include <signal.h>

namespace kev::standin {

class StopSignals {
  public:
    // Blocks SIGTERM and SIGINT; call before any server thread exists, so sigwait gets them.
    StopSignals();
    // Prints "READY <site> <primary> <reserve>" and blocks until stdin closes (unless
    // ignore_stdin) or a stop signal arrives.
    void announce_ready_and_wait(unsigned site_port, unsigned primary_port, unsigned reserve_port,
                                 bool ignore_stdin);

  private:
    sigset_t signals_;
};

}  // namespace kev::standin
