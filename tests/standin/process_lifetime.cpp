/*
 * Keeps the process alive until a stop signal is taken by sigwait; the end of stdin is turned into
 * SIGTERM, so both ways of stopping meet in one wait.
 */
#include "standin/process_lifetime.h"

#include <pthread.h>
#include <unistd.h>

#include <iostream>
#include <thread>

namespace kev::standin {

StopSignals::StopSignals() {
    sigemptyset(&signals_);
    sigaddset(&signals_, SIGTERM);
    sigaddset(&signals_, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
}

void StopSignals::announce_ready_and_wait(unsigned site_port, unsigned primary_port,
                                          unsigned reserve_port, bool ignore_stdin) {
    // endl flushes, so a parent reading through a pipe gets the line at once.
    std::cout << "READY " << site_port << " " << primary_port << " " << reserve_port << std::endl;
    if (!ignore_stdin) {
        std::thread([] {
            char buf[256];
            while (::read(STDIN_FILENO, buf, sizeof buf) > 0) {
            }
            ::kill(::getpid(), SIGTERM);
        }).detach();
    }
    int sig = 0;
    sigwait(&signals_, &sig);
}

}  // namespace kev::standin
