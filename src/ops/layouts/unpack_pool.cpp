// The workers that unpack result texts, the blocks and buffers they share, and the limits on
// the memory and disk all texts of one event may take.
#include <algorithm>
#include <system_error>

#include "ops/layouts/result_unpack.h"
#include "ops/photos/parallel_for.h"

namespace kev::ops::layouts {

namespace {

constexpr std::size_t OUT_BLOCK = std::size_t{256} << 10;
constexpr std::size_t MAX_SPARE_BLOCKS = 24;
// Gzip data buffers kept for later texts.
constexpr std::size_t KEPT_COLLECTED = UnpackPool::WHOLE_PACKED_LIMIT;
constexpr std::size_t MAX_SPARE_COLLECTED = 6;

unsigned default_threads() {
    // The reader takes about a third of a processor; on eight processors six workers beat
    // four, seven gained nothing more. On two, one worker left the reader's processor mostly
    // idle and carried the whole unpacking alone: two workers took 0.38 s where one took
    // 0.55 s. Counted from the processors this process may use: a machine's count starts
    // workers that only take turns on the few processors it was given.
    const auto cores =
        static_cast<unsigned>(std::min<std::uint64_t>(photos::usable_processors(), 64));
    return std::clamp(std::max(cores - 1, std::min(cores, 2u)), 1u, 6u);
}

}  // namespace

UnpackPool::UnpackPool(unsigned threads, std::size_t queued_limit, std::size_t whole_share,
                       std::uint64_t disk_limit)
    : max_threads_(threads ? threads : default_threads()),
      // A reader far ahead of few workers only faults in fresh blocks, a page at a time: on
      // two processors 4 MiB instead of 16 took about 5 % less time and 7 MB less memory;
      // six workers on eight processors ran as fast with 12 MiB as with 16.
      queued_limit_(queued_limit ? queued_limit
                                 : std::min(16 * BLOCK, max_threads_ * QUEUED_PER_WORKER)),
      whole_free_(whole_share),
      disk_limit_(disk_limit) {}

bool UnpackPool::hold_disk(std::size_t n) {
    std::uint64_t held = disk_written_.load();
    do {
        if (n > disk_limit_ - std::min(held, disk_limit_)) {
            disk_exceeded_ = true;
            return false;
        }
    } while (!disk_written_.compare_exchange_weak(held, held + n));
    return true;
}

bool UnpackPool::hold(std::size_t n) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::size_t free = whole_free_.load();
        while (free >= n) {
            if (whole_free_.compare_exchange_weak(free, free - n))
                return true;
        }
        // The buffers kept for later texts give way to the one in hand.
        std::vector<ByteBuffer> kept;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            kept.swap(spare_collected_);
        }
        if (kept.empty())
            return false;
        for (const auto& b : kept)
            give_back(b.capacity());
    }
    return false;
}

ByteBuffer UnpackPool::take_collected() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (spare_collected_.empty())
        return ByteBuffer();
    ByteBuffer b = std::move(spare_collected_.back());
    spare_collected_.pop_back();
    return b;
}

void UnpackPool::put_collected(ByteBuffer buffer) {
    buffer.resize(0);
    if (buffer.capacity() == 0)
        return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (buffer.capacity() <= KEPT_COLLECTED && spare_collected_.size() < MAX_SPARE_COLLECTED) {
            spare_collected_.push_back(std::move(buffer));
            return;
        }
    }
    give_back(buffer.capacity());
}

void UnpackPool::give_back(std::size_t n) {
    whole_free_ += n;
}

UnpackPool::~UnpackPool() {
    cancel();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    work_cv_.notify_all();
    for (auto& t : threads_)
        t.join();
}

std::string UnpackPool::take_block() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!spare_.empty()) {
            std::string block = std::move(spare_.back());
            spare_.pop_back();
            return block;
        }
    }
    std::string block;
    block.reserve(BLOCK);
    return block;
}

void UnpackPool::hand_over(ResultEntryWriter& w, std::string block, bool close) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (cancelled_)
        return;
    if (!block.empty()) {
        room_cv_.wait(lock, [&] { return queued_ < queued_limit_ || cancelled_; });
        queued_ += block.size();
        w.pending_.push_back(std::move(block));
    } else if (block.capacity() >= BLOCK && spare_.size() < MAX_SPARE_BLOCKS) {
        spare_.push_back(std::move(block));
    }
    if (close)
        w.closed_ = true;
    if (w.scheduled_ || (w.pending_.empty() && !close))
        return;
    w.scheduled_ = true;
    ready_.push_back(&w);
    if (ready_.size() > idle_workers_ && threads_.size() < max_threads_) {
        try {
            threads_.emplace_back([this] { work(); });
            return;
        } catch (const std::system_error&) {
            max_threads_ = static_cast<unsigned>(threads_.size());
        }
    }
    if (threads_.empty()) {
        // No worker could be started: the reader does the work itself, slower but the same.
        ready_.pop_back();
        drain(w, own_scratch_, lock);
        return;
    }
    work_cv_.notify_one();
}

void UnpackPool::work() {
    ResultEntryWriter::Scratch scratch;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        ++idle_workers_;
        work_cv_.wait(lock, [&] { return stop_ || !ready_.empty(); });
        --idle_workers_;
        if (ready_.empty())
            return;
        ResultEntryWriter* w = ready_.front();
        ready_.pop_front();
        drain(*w, scratch, lock);
    }
}

void UnpackPool::drain(ResultEntryWriter& w, ResultEntryWriter::Scratch& scratch,
                       std::unique_lock<std::mutex>& lock) {
    if (scratch.out.empty())
        scratch.out.resize(OUT_BLOCK);
    ++busy_;
    for (;;) {
        if (!w.pending_.empty()) {
            std::string block = std::move(w.pending_.front());
            w.pending_.erase(w.pending_.begin());
            lock.unlock();
            if (!cancelled_)
                w.process(block, scratch);
            if (w.failed_)
                w.drop_part();
            lock.lock();
            queued_ -= block.size();
            room_cv_.notify_one();
            block.clear();
            if (spare_.size() < MAX_SPARE_BLOCKS)
                spare_.push_back(std::move(block));
            continue;
        }
        if (w.closed_ && !w.finished_ && !cancelled_) {
            lock.unlock();
            w.finish(scratch);
            if (w.failed_)
                w.drop_part();
            lock.lock();
            w.finished_ = true;
            continue;
        }
        w.scheduled_ = false;
        break;
    }
    --busy_;
    if (busy_ == 0 && ready_.empty())
        idle_cv_.notify_all();
}

void UnpackPool::wait_idle() {
    std::unique_lock<std::mutex> lock(mutex_);
    idle_cv_.wait(lock, [&] { return busy_ == 0 && ready_.empty(); });
}

void UnpackPool::cancel() {
    cancelled_ = true;
    std::unique_lock<std::mutex> lock(mutex_);
    for (auto* w : ready_)
        w->scheduled_ = false;
    ready_.clear();
    room_cv_.notify_all();
    idle_cv_.wait(lock, [&] { return busy_ == 0; });
}

}  // namespace kev::ops::layouts
