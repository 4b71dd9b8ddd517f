// A one-result mailbox from a worker to the UI thread, and the UI timer that polls it.
// Workers themselves are started with spawn_worker (desktop/qml_window.h).
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace kev::desktop::shell {

template <class T>
class Mailbox {
  public:
    void put(T value) {
        std::lock_guard lock(mu_);
        value_ = std::move(value);
    }
    std::optional<T> take() {
        std::lock_guard lock(mu_);
        std::optional<T> out = std::move(value_);
        value_.reset();
        return out;
    }

  private:
    std::mutex mu_;
    std::optional<T> value_;
};

template <class T>
using MailboxPtr = std::shared_ptr<Mailbox<T>>;

// Polls every period_ms on the UI thread: take_ready gives an empty callable while nothing
// has arrived; the first non-empty one stops the timer for good and then runs.
void poll_until_ready(int period_ms, std::function<std::function<void()>()> take_ready);

template <class T>
void poll_mailbox(MailboxPtr<T> box, int period_ms, std::function<void(T)> on_value) {
    poll_until_ready(period_ms, [box = std::move(box), on_value = std::move(on_value)]() {
        auto v = box->take();
        if (!v)
            return std::function<void()>();
        return std::function<void()>([on_value, value = std::make_shared<T>(std::move(*v))]() {
            on_value(std::move(*value));
        });
    });
}

}  // namespace kev::desktop::shell
