/*
 * Carries messages from many senders to one receiver through a shared, mutex-guarded queue. Sender
 * handles are counted, and the receiver sees the end when the count is zero and the queue is
 * empty. send wakes a waiting receiver at once, except for Progress messages that follow another
 * wake-up closely; those are found when the receiver's short wait runs out. When the receiver
 * goes, it marks itself dead and empties the queue, so later sends leave nothing behind.
 */
#include "ops/engine/op_message.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace kev::ops {

namespace detail {

using Clock = std::chrono::steady_clock;

// A blocked receiver looks at the queue at least this often, so a Progress message need not
// wake it when another wake-up was less than this ago: a catalog of 90,000 photos sends 18,000
// of them, and waking the console's thread for each one cost the sender a tenth of its time.
constexpr std::chrono::milliseconds PROGRESS_WAKE_GAP{50};

struct Channel {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<OpMessage> queue;
    // Live OpSender handles, not threads; a moved-from handle has given its share away.
    std::size_t senders = 0;
    bool receiver_alive = true;
    // True only around the wait, under the lock. While it is false no wake-up is needed, because
    // the receiver looks at the queue before it sleeps.
    bool receiver_waiting = false;
    Clock::time_point last_wake{};

    // Waits (the lock held by lk) until a message is queued, every sender is gone or the
    // deadline passes.
    void wait_until(std::unique_lock<std::mutex>& lk, Clock::time_point deadline) {
        while (queue.empty() && senders != 0) {
            const auto now = Clock::now();
            if (now >= deadline)
                return;
            receiver_waiting = true;
            // Sleeps at most 50 ms at a time, then looks again, so an unannounced Progress message
            // is delayed by about that much. The cap also keeps the endless deadline of recv out
            // of the wait's own time arithmetic.
            cv.wait_for(lk, std::min<Clock::duration>(deadline - now, PROGRESS_WAKE_GAP));
            receiver_waiting = false;
        }
    }

    // The caller must hold mu.
    std::optional<OpMessage> pop() {
        if (queue.empty())
            return std::nullopt;
        OpMessage m = std::move(queue.front());
        queue.pop_front();
        return m;
    }

    void add_sender() {
        std::lock_guard lk(mu);
        ++senders;
    }
    void drop_sender() {
        std::lock_guard lk(mu);
        // The last sender to go wakes a blocked receiver, so that it learns of the end without
        // waiting out its sleep.
        if (--senders == 0)
            cv.notify_all();
    }
};
}  // namespace detail

OpSender::OpSender(std::shared_ptr<detail::Channel> ch) : ch_(std::move(ch)) {
    ch_->add_sender();
}
OpSender::OpSender(const OpSender& o) : ch_(o.ch_) {
    if (ch_)
        ch_->add_sender();
}
OpSender& OpSender::operator=(const OpSender& o) {
    if (this != &o) {
        // The copy is counted before the old share is dropped, so assigning between handles of one
        // channel never lets the count touch zero.
        OpSender copy(o);
        *this = std::move(copy);
    }
    return *this;
}
OpSender::OpSender(OpSender&& o) noexcept : ch_(std::move(o.ch_)) {}
OpSender& OpSender::operator=(OpSender&& o) noexcept {
    if (this != &o) {
        reset();
        ch_ = std::move(o.ch_);
    }
    return *this;
}
OpSender::~OpSender() {
    reset();
}

void OpSender::reset() {
    if (ch_) {
        ch_->drop_sender();
        ch_.reset();
    }
}

void OpSender::send(OpMessage message) const {
    // A handle that was reset or moved from has no channel, and sending through it does nothing.
    if (!ch_)
        return;
    bool wake = false;
    {
        std::lock_guard lk(ch_->mu);
        if (!ch_->receiver_alive)
            return;
        const bool progress = std::holds_alternative<ProgressMsg>(message);
        ch_->queue.push_back(std::move(message));
        if (ch_->receiver_waiting) {
            const auto now = detail::Clock::now();
            // With a wake-up at 0 ms, a Progress message at 20 ms is only queued, while one at 50
            // ms wakes again. Log, Status and Done messages skip this test.
            if (!progress || now - ch_->last_wake >= detail::PROGRESS_WAKE_GAP) {
                ch_->last_wake = now;
                wake = true;
            }
        }
    }
    // Notified after the lock is released, so the woken receiver need not wait for this thread to
    // let go of it.
    if (wake)
        ch_->cv.notify_one();
}

std::size_t OpSender::pending() const {
    if (!ch_)
        return 0;
    std::lock_guard lk(ch_->mu);
    return ch_->queue.size();
}

OpReceiver::OpReceiver(std::shared_ptr<detail::Channel> ch) : ch_(std::move(ch)) {}
OpReceiver::OpReceiver(OpReceiver&&) noexcept = default;
OpReceiver& OpReceiver::operator=(OpReceiver&& o) noexcept {
    if (this != &o) {
        // The old channel is shut as in the destructor, since its senders may live on and would
        // otherwise fill a queue nobody reads.
        if (ch_) {
            std::lock_guard lk(ch_->mu);
            ch_->receiver_alive = false;
            ch_->queue.clear();
        }
        ch_ = std::move(o.ch_);
    }
    return *this;
}
OpReceiver::~OpReceiver() {
    if (ch_) {
        std::lock_guard lk(ch_->mu);
        ch_->receiver_alive = false;
        ch_->queue.clear();
    }
}

std::optional<OpMessage> OpReceiver::recv() {
    std::unique_lock lk(ch_->mu);
    // An empty result here can only mean that every sender is gone, as this deadline is never
    // reached.
    ch_->wait_until(lk, detail::Clock::time_point::max());
    return ch_->pop();
}

std::optional<OpMessage> OpReceiver::try_recv() {
    std::lock_guard lk(ch_->mu);
    return ch_->pop();
}

std::optional<OpMessage> OpReceiver::recv_for(std::chrono::milliseconds wait) {
    std::unique_lock lk(ch_->mu);
    // Nothing comes back both on a timeout and when the senders are gone; closed() tells the two
    // apart.
    ch_->wait_until(lk, detail::Clock::now() + wait);
    return ch_->pop();
}

bool OpReceiver::closed() const {
    std::lock_guard lk(ch_->mu);
    // Messages left by departed senders still count as unread, so a final Done is not lost.
    return ch_->queue.empty() && ch_->senders == 0;
}

ChannelPair make_op_channel() {
    auto ch = std::make_shared<detail::Channel>();
    // The sender is built first, so the count is already one when the receiver comes into being.
    return ChannelPair{OpSender(ch), OpReceiver(ch)};
}

}  // namespace kev::ops
