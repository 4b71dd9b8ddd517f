/*
 * Runs a heap-allocated task on a pthread whose stack size is set through an attribute object.
 * start_task passes the task to run_task, which takes ownership, runs it and destroys it on the
 * new thread. joinable_ records whether the thread still has to be joined or detached, so join,
 * detach and the destructor settle it once between them.
 */
#include "platform/worker_thread.h"

#include <cstring>

#include <fmt/format.h>

namespace kev::platform {

namespace {

void* run_task(void* raw) {
    std::unique_ptr<WorkerThread::Task> task(static_cast<WorkerThread::Task*>(raw));
    try {
        task->run();
    } catch (...) {
        // Bodies report their own failures; nothing may leave the thread's start routine.
    }
    return nullptr;
}

// pthread attributes own resources of their own; destroy them on every path.
class ThreadAttributes {
  public:
    ThreadAttributes() { ok_ = pthread_attr_init(&attr_) == 0; }
    ~ThreadAttributes() {
        if (ok_)
            pthread_attr_destroy(&attr_);
    }
    ThreadAttributes(const ThreadAttributes&) = delete;
    ThreadAttributes& operator=(const ThreadAttributes&) = delete;
    bool ok() const { return ok_; }
    pthread_attr_t* get() { return &attr_; }

  private:
    pthread_attr_t attr_{};
    bool ok_ = false;
};

Error start_error(int code) {
    return Error(fmt::format("Не удалось запустить рабочий поток: {}", std::strerror(code)));
}

}  // namespace

Result<std::unique_ptr<WorkerThread>> WorkerThread::start_task(std::unique_ptr<Task> task,
                                                               std::size_t stack_bytes) {
    ThreadAttributes attr;
    if (!attr.ok())
        return fail(start_error(EAGAIN));
    if (int rc = pthread_attr_setstacksize(attr.get(), stack_bytes); rc != 0) {
        return fail(start_error(rc));
    }
    std::unique_ptr<WorkerThread> worker(new WorkerThread());
    // The unique_ptr keeps the task until creation succeeds: on failure it destroys the task here,
    // and on success release() must follow, or both threads would delete it.
    if (int rc = pthread_create(&worker->thread_, attr.get(), run_task, task.get()); rc != 0) {
        return fail(start_error(rc));
    }
    (void)task.release();  // the thread owns it now
    // Set only after a successful start, so a handle dropped on the failure path above does not
    // join an unset thread_.
    worker->joinable_ = true;
    return worker;
}

void WorkerThread::join() {
    if (joinable_) {
        pthread_join(thread_, nullptr);
        joinable_ = false;
    }
}

void WorkerThread::detach() {
    if (joinable_) {
        pthread_detach(thread_);
        joinable_ = false;
    }
}

WorkerThread::~WorkerThread() {
    join();
}

}  // namespace kev::platform
