#include "ops/layouts/result_unpack.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "util/file_io.h"

namespace kev::ops::layouts {

namespace fs = std::filesystem;

namespace {

constexpr const char* NOT_BASE64 = "содержимое не в base64";
constexpr const char* NOT_GZIP = "содержимое не в gzip";
constexpr std::size_t OUT_BLOCK = std::size_t{256} << 10;
// A whole file is written in pieces: one write of it all took about twice the kernel time.
constexpr std::size_t WRITE_CHUNK = std::size_t{256} << 10;
constexpr std::size_t MAX_SPARE_BLOCKS = 24;
// A worker keeps its buffer for whole files up to this size for the next file.
constexpr std::size_t KEPT_WHOLE = std::size_t{4} << 20;
// Gzip data buffers kept for later texts.
constexpr std::size_t KEPT_COLLECTED = UnpackPool::WHOLE_PACKED_LIMIT;
constexpr std::size_t MAX_SPARE_COLLECTED = 6;
// The gzip header and trailer with the shortest deflate data.
constexpr std::size_t GZIP_MIN = 20;
constexpr unsigned char GZIP_FHCRC = 0x02;

int base64_value(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// A group of four characters decodes with one lookup per character: each table holds the
// character's six bits already in place, and a bit above the 24 of the group for anything
// that is not a plain base64 character (padding included).
struct GroupTables {
    std::array<std::uint32_t, 256> at[4];
    GroupTables() {
        for (int c = 0; c < 256; ++c) {
            const int v = base64_value(static_cast<char>(c));
            for (int k = 0; k < 4; ++k)
                at[k][static_cast<std::size_t>(c)] =
                    v < 0 ? 0x1000000u : static_cast<std::uint32_t>(v) << (18 - 6 * k);
        }
    }
};
const GroupTables& group_tables() {
    static const GroupTables tables;
    return tables;
}

unsigned default_threads() {
    // The reader keeps one processor busy; on eight processors six workers beat four, seven
    // gained nothing more.
    const unsigned cores = std::thread::hardware_concurrency();
    return std::clamp(cores > 1 ? cores - 1 : 1u, 1u, 6u);
}

}  // namespace

// --- ResultEntryWriter ---------------------------------------------------------------------

ResultEntryWriter::ResultEntryWriter(UnpackPool& pool, fs::path target, std::size_t limit)
    : pool_(pool), target_(std::move(target)), limit_(limit) {
    part_ = target_.parent_path() / fileio::temporary_name();
}

void ByteBuffer::reserve(std::size_t n) {
    if (n <= capacity_)
        return;
    auto grown = std::make_unique_for_overwrite<unsigned char[]>(n);
    if (size_ > 0)
        std::memcpy(grown.get(), data_.get(), size_);
    data_ = std::move(grown);
    capacity_ = n;
}

void ResultEntryWriter::Scratch::FreeDecompressor::operator()(libdeflate_decompressor* d) const {
    libdeflate_free_decompressor(d);
}

ResultEntryWriter::~ResultEntryWriter() {
    if (z_ready_)
        inflateEnd(&z_);
    if (fd_ >= 0)
        ::close(fd_);
    if (opened_ && !kept_ && !removed_)
        ::unlink(part_.c_str());
}

void ResultEntryWriter::drop_part() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (opened_ && !removed_) {
        removed_ = true;
        ::unlink(part_.c_str());
    }
}

void ResultEntryWriter::append(const char* p, std::size_t n) {
    while (n > 0) {
        if (filling_.capacity() < UnpackPool::BLOCK)
            filling_ = pool_.take_block();
        const std::size_t take = std::min(n, UnpackPool::BLOCK - filling_.size());
        filling_.append(p, take);
        p += take;
        n -= take;
        if (filling_.size() == UnpackPool::BLOCK) {
            pool_.hand_over(*this, std::move(filling_), false);
            filling_ = std::string();
        }
    }
}

void ResultEntryWriter::close() {
    pool_.hand_over(*this, std::move(filling_), true);
    filling_ = std::string();
}

void ResultEntryWriter::fail(std::string reason) {
    if (failed_)
        return;
    failed_ = true;
    reason_ = std::move(reason);
}

bool ResultEntryWriter::open_part() {
    if (opened_)
        return fd_ >= 0;
    opened_ = true;
    fd_ = ::open(part_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd_ < 0) {
        fail(fmt::format("не записан: {}", fileio::errno_text(errno)));
        return false;
    }
    return true;
}

void ResultEntryWriter::process(std::string_view text, Scratch& scratch) {
    if (failed_ || !open_part())
        return;
    if (!streaming_) {
        if (collect(text, scratch))
            return;
        stream_collected(scratch);
        if (failed_)
            return;
    }
    // Three bytes for every four characters, and those of a group begun in the last block.
    const std::size_t room = text.size() / 4 * 3 + 6;
    if (scratch.packed.size() < room)
        scratch.packed.resize(room);
    const std::size_t packed = decode(text, scratch.packed.data());
    if (!failed_)
        unpack(scratch.packed.data(), packed, scratch.out);
}

// Decodes the text onto the gzip data collected so far, or returns false when the data would
// outgrow its limit or the pool's share.
bool ResultEntryWriter::collect(std::string_view text, Scratch& scratch) {
    if (collected_.capacity() == 0)
        collected_ = pool_.take_collected();
    const std::size_t have = collected_.size();
    const std::size_t need = have + text.size() / 4 * 3 + 6;
    if (need > UnpackPool::WHOLE_PACKED_LIMIT)
        return false;
    if (need > collected_.capacity()) {
        const std::size_t grown =
            std::min(std::max(need, collected_.capacity() * 2), UnpackPool::WHOLE_PACKED_LIMIT);
        if (!pool_.hold(grown - collected_.capacity()))
            return false;
        collected_.reserve(grown);
    }
    collected_.resize(need);
    const std::size_t got = decode(text, collected_.data() + have);
    collected_.resize(have + got);
    if (failed_) {
        // The streaming path inflates the blocks before a bad one first: a fault in their gzip
        // data is the one told.
        collected_.resize(have);
        std::string why = std::move(*reason_);
        failed_ = false;
        reason_.reset();
        stream_collected(scratch);
        fail(std::move(why));
    }
    return true;
}

// Inflates what was collected piece by piece, and everything that follows as it arrives.
void ResultEntryWriter::stream_collected(Scratch& scratch) {
    streaming_ = true;
    unpack(collected_.data(), collected_.size(), scratch.out);
    pool_.put_collected(std::move(collected_));
    collected_ = ByteBuffer();
}

// The collected gzip data at once, into a buffer of the size its trailer gives; anything that
// is not plainly one good member of at most that size goes the streaming way, which tells
// the fault as it always has.
void ResultEntryWriter::unpack_whole(Scratch& scratch) {
    const std::size_t n = collected_.size();
    const unsigned char* in = collected_.data();
    // A header checksum is checked only by the streaming path.
    if (n < GZIP_MIN || (in[3] & GZIP_FHCRC) != 0) {
        stream_collected(scratch);
        return;
    }
    const unsigned char* tail = in + n - 4;
    const std::size_t size = std::size_t{tail[0]} | std::size_t{tail[1]} << 8 |
                             std::size_t{tail[2]} << 16 | std::size_t{tail[3]} << 24;
    const std::size_t room = std::max<std::size_t>(size, 1);
    auto& whole = scratch.whole;
    if (size > limit_ || size > UnpackPool::WHOLE_FILE_LIMIT ||
        (room > whole.capacity() && !pool_.hold(room - whole.capacity()))) {
        stream_collected(scratch);
        return;
    }
    if (room > whole.capacity()) {
        whole = ByteBuffer();  // its bytes are not needed
        whole.reserve(room);
    }
    if (!scratch.decompressor)
        scratch.decompressor.reset(libdeflate_alloc_decompressor());
    std::size_t used = 0;
    std::size_t out = 0;
    const bool whole_ok =
        scratch.decompressor &&
        libdeflate_gzip_decompress_ex(scratch.decompressor.get(), in, n, whole.data(), size, &used,
                                      &out) == LIBDEFLATE_SUCCESS &&
        used == n && out == size;
    if (whole_ok) {
        written_ = out;
        stream_end_ = true;
        for (std::size_t at = 0; at < out && !failed_; at += WRITE_CHUNK)
            write_all(whole.data() + at, std::min(WRITE_CHUNK, out - at));
        pool_.put_collected(std::move(collected_));
        collected_ = ByteBuffer();
    }
    if (whole.capacity() > KEPT_WHOLE) {
        pool_.give_back(whole.capacity());
        whole = ByteBuffer();
    }
    if (!whole_ok)
        stream_collected(scratch);
}

void ResultEntryWriter::put_slow(char c, unsigned char*& out) {
    if (failed_)
        return;
    if (c == '=') {
        if (quad_len_ < 2) {
            fail(NOT_BASE64);
            return;
        }
        ++padding_;
        quad_[quad_len_++] = 0;
    } else {
        const int v = base64_value(c);
        if (v < 0 || padding_ > 0) {
            fail(NOT_BASE64);
            return;
        }
        quad_[quad_len_++] = static_cast<std::uint8_t>(v);
    }
    if (quad_len_ < 4)
        return;
    const unsigned bits = (unsigned{quad_[0]} << 18) | (unsigned{quad_[1]} << 12) |
                          (unsigned{quad_[2]} << 6) | quad_[3];
    quad_len_ = 0;
    const unsigned char bytes[3] = {static_cast<unsigned char>(bits >> 16),
                                    static_cast<unsigned char>((bits >> 8) & 0xFF),
                                    static_cast<unsigned char>(bits & 0xFF)};
    for (int k = 0; k < 3 - padding_; ++k)
        *out++ = bytes[k];
}

// Whole groups are decoded in one pass; a group split between blocks, the padding and a fault
// go one character at a time. Returns the number of bytes written to out.
std::size_t ResultEntryWriter::decode(std::string_view text, unsigned char* const start) {
    const auto& t = group_tables().at;
    unsigned char* out = start;
    const char* p = text.data();
    std::size_t n = text.size();
    while (n > 0 && (quad_len_ != 0 || padding_ > 0) && !failed_) {
        put_slow(*p++, out);
        --n;
    }
    const auto* in = reinterpret_cast<const unsigned char*>(p);
    while (n >= 4) {
        const std::uint32_t bits = t[0][in[0]] | t[1][in[1]] | t[2][in[2]] | t[3][in[3]];
        if (bits >> 24)
            break;
        out[0] = static_cast<unsigned char>(bits >> 16);
        out[1] = static_cast<unsigned char>(bits >> 8);
        out[2] = static_cast<unsigned char>(bits);
        out += 3;
        in += 4;
        n -= 4;
    }
    p = reinterpret_cast<const char*>(in);
    for (; n > 0 && !failed_; --n)
        put_slow(*p++, out);
    return static_cast<std::size_t>(out - start);
}

void ResultEntryWriter::unpack(const unsigned char* data, std::size_t n,
                               std::vector<unsigned char>& out) {
    if (n == 0 || failed_)
        return;
    if (stream_end_) {
        fail(NOT_GZIP);  // bytes after the gzip member
        return;
    }
    if (!z_ready_) {
        if (inflateInit2(&z_, 15 + 16) != Z_OK) {
            fail("не записан: нет памяти");
            return;
        }
        z_ready_ = true;
    }
    z_.next_in = const_cast<Bytef*>(data);
    z_.avail_in = static_cast<uInt>(n);
    while (z_.avail_in > 0 && !stream_end_) {
        z_.next_out = out.data();
        z_.avail_out = static_cast<uInt>(out.size());
        const int rc = inflate(&z_, Z_NO_FLUSH);
        const std::size_t got = out.size() - z_.avail_out;
        if (rc == Z_STREAM_END)
            stream_end_ = true;
        else if (rc != Z_OK && !(rc == Z_BUF_ERROR && got > 0)) {
            fail(NOT_GZIP);
            return;
        }
        written_ += got;
        if (written_ > limit_) {
            fail(fmt::format("распакованный файл больше {} МиБ", limit_ >> 20));
            return;
        }
        if (!write_all(out.data(), got))
            return;
        if (got == 0 && z_.avail_in > 0 && rc != Z_OK)
            break;
    }
    if (stream_end_ && z_.avail_in > 0)
        fail(NOT_GZIP);
}

bool ResultEntryWriter::write_all(const unsigned char* data, std::size_t n) {
    if (!pool_.hold_disk(n)) {
        fail("файлы результата не помещаются");
        return false;
    }
    if (fileio::write_all(fd_, std::string_view(reinterpret_cast<const char*>(data), n)))
        return true;
    fail(fmt::format("не записан: {}", fileio::errno_text(errno)));
    return false;
}

void ResultEntryWriter::finish(Scratch& scratch) {
    open_part();
    if (!failed_ && !streaming_) {
        if (quad_len_ != 0)
            stream_collected(scratch);  // its gzip faults come before the base64 one
        else
            unpack_whole(scratch);
    }
    if (collected_.capacity() > 0) {
        pool_.put_collected(std::move(collected_));
        collected_ = ByteBuffer();
    }
    if (!failed_ && quad_len_ != 0)
        fail(NOT_BASE64);
    if (!failed_ && !stream_end_)
        fail(NOT_GZIP);
    if (z_ready_) {
        inflateEnd(&z_);  // its window is not needed any more
        z_ready_ = false;
    }
    if (fd_ >= 0) {
        // A file that replaces an older version is flushed before its rename, once the event
        // is complete and it is known which of the texts for that name is kept.
        if (::close(fd_) != 0 && !failed_)
            fail(fmt::format("не записан: {}", fileio::errno_text(errno)));
        fd_ = -1;
    }
}

// --- UnpackPool -----------------------------------------------------------------------------

UnpackPool::UnpackPool(unsigned threads, std::size_t queued_limit, std::size_t whole_share,
                       std::uint64_t disk_limit)
    : max_threads_(threads ? threads : default_threads()),
      queued_limit_(queued_limit),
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
