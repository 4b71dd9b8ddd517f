// One worker thread with a stack of a chosen size, joined when the handle goes away unless
// detached. Whatever escapes the body ends there; it never leaves the thread.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>

#include "util/result.h"

namespace kev::platform {

inline constexpr std::size_t WORKER_STACK_BYTES = 2 * 1024 * 1024;

class WorkerThread {
  public:
    struct Task {
        virtual ~Task() = default;
        virtual void run() = 0;
    };

    // Starts body on a new thread. The body and everything it holds are destroyed on that
    // thread once it has run; when the thread cannot be started they are destroyed here.
    template <class F>
    static Result<std::unique_ptr<WorkerThread>> start(
        F&& body, std::size_t stack_bytes = WORKER_STACK_BYTES) {
        struct Holder final : Task {
            explicit Holder(std::decay_t<F>&& f) : fn(std::move(f)) {}
            void run() override { fn(); }
            std::decay_t<F> fn;
        };
        return start_task(std::make_unique<Holder>(std::decay_t<F>(std::forward<F>(body))),
                          stack_bytes);
    }

    ~WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    void join();
    // Lets the thread run on by itself; the handle no longer joins it.
    void detach();

  private:
    WorkerThread() = default;
    static Result<std::unique_ptr<WorkerThread>> start_task(std::unique_ptr<Task> task,
                                                            std::size_t stack_bytes);

    pthread_t thread_{};
    bool joinable_ = false;
};

}  // namespace kev::platform
