// Unpacking of result texts beside the thread that reads the event stream: the reader copies
// each text (its JSON escapes already undone) into blocks of 1 MiB and hands them over; worker
// threads decode the base64, unpack the gzip data and write the temporary file, each text in
// its order on one worker at a time, several texts at once. The blocks in hand are capped, so
// the reader waits when the workers fall behind and memory stays small however large the event.
//
// A text's gzip data is collected and unpacked whole once the text ends (several times faster
// than inflating it piece by piece), while it fits in the pool's share of memory for that; a
// larger one is inflated as it arrives. Any data the whole unpacking does
// not take is inflated piece by piece, so a fault is found and told the same way on both paths.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <zlib.h>

struct inflate_state;

namespace kev::ops::layouts {

class UnpackPool;

// Bytes whose memory is not cleared when it grows: every byte is written before it is read.
class ByteBuffer {
  public:
    unsigned char* data() { return data_.get(); }
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }
    // Grows the memory to at least n bytes, keeping the bytes held.
    void reserve(std::size_t n);
    // n bytes, the first min(n, size()) kept; the rest undefined until written.
    void resize(std::size_t n) {
        reserve(n);
        size_ = n;
    }

  private:
    std::unique_ptr<unsigned char[]> data_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// One result text on its way to a temporary file beside its target (under a short name of its
// own, so a target name of the longest length still gets one). The reader calls append and
// close; once the pool is idle, outcome() says whether the file is complete. A text that is
// refused has its temporary file removed at once, not only when the writer goes.
class ResultEntryWriter {
  public:
    ResultEntryWriter(UnpackPool& pool, std::filesystem::path target, std::size_t limit);
    ~ResultEntryWriter();  // closes and removes the temporary file unless kept (no pool access)
    ResultEntryWriter(const ResultEntryWriter&) = delete;
    ResultEntryWriter& operator=(const ResultEntryWriter&) = delete;

    // Characters of the text (reader thread).
    void append(const char* p, std::size_t n);
    void append(char c) { append(&c, 1); }
    // The end of the text (reader thread): the rest is handed over and the file finished.
    void close();

    // After the pool is idle: why the file is not complete, or nothing.
    std::optional<std::string> outcome() const {
        return finished_ ? reason_ : std::optional<std::string>("не записан");
    }
    void keep() { kept_ = true; }  // the file has its name now; it stays
    const std::filesystem::path& part() const { return part_; }
    const std::filesystem::path& target() const { return target_; }

    // The pool's side.
    struct Scratch {
        struct FreeDecompressor {
            void operator()(inflate_state* d) const;
        };
        std::vector<unsigned char> packed;
        std::vector<unsigned char> out;  // unpacked bytes on their way to the file
        // ISA-L's state holds its tables, so each worker makes one and keeps it.
        std::unique_ptr<inflate_state, FreeDecompressor> decompressor;
    };
    void process(std::string_view text, Scratch& scratch);
    void finish(Scratch& scratch);

  private:
    friend class UnpackPool;
    static constexpr const char* NOT_BASE64 = "содержимое не в base64";
    static constexpr const char* NOT_GZIP = "содержимое не в gzip";

    void fail(std::string reason);
    void drop_part();  // a refused text's file goes at once
    bool open_part();
    std::size_t decode(std::string_view text, unsigned char* out);
    void put_slow(char c, unsigned char*& out);
    bool collect(std::string_view text, Scratch& scratch);
    void unpack_whole(Scratch& scratch);
    void stream_collected(Scratch& scratch);
    void unpack(const unsigned char* data, std::size_t n, std::vector<unsigned char>& out);
    bool write_all(const unsigned char* data, std::size_t n);

    UnpackPool& pool_;
    std::filesystem::path target_;
    std::filesystem::path part_;
    std::size_t limit_;

    // Reader side.
    std::string filling_;

    // Guarded by the pool's lock. (A vector: a deque allocates on construction, which is
    // paid for each of many small texts.)
    std::vector<std::string> pending_;
    bool scheduled_ = false;
    bool closed_ = false;
    bool finished_ = false;

    // Worker side (one worker at a time).
    int fd_ = -1;
    bool opened_ = false;
    ByteBuffer collected_;  // gzip data kept for the whole unpacking
    bool streaming_ = false;
    z_stream z_{};
    bool z_ready_ = false;
    bool stream_end_ = false;
    bool failed_ = false;
    std::optional<std::string> reason_;
    std::uint8_t quad_[4] = {};
    int quad_len_ = 0;
    int padding_ = 0;
    std::size_t written_ = 0;
    bool removed_ = false;
    bool kept_ = false;
};

class UnpackPool {
  public:
    static constexpr std::size_t BLOCK = std::size_t{1} << 20;
    // Memory for the gzip data collected for whole unpacking, all workers together.
    static constexpr std::size_t WHOLE_SHARE = std::size_t{32} << 20;
    // The most gzip data of one text that is collected for it.
    static constexpr std::size_t WHOLE_PACKED_LIMIT = std::size_t{4} << 20;
    // The largest file unpacked whole (a larger one is inflated as its text arrives).
    static constexpr std::size_t WHOLE_FILE_LIMIT = std::size_t{16} << 20;

    // Text waiting for each worker, when the limit comes from the worker count.
    static constexpr std::size_t QUEUED_PER_WORKER = 2 * BLOCK;

    // threads: the most workers started (0: from the processor count). queued_limit: the most
    // text waiting for the workers (0: QUEUED_PER_WORKER for each, at most 16 blocks).
    // disk_limit: the most bytes written for all texts together, those of refused texts
    // included (so whether it is passed does not hang on the order in which the workers write).
    explicit UnpackPool(unsigned threads = 0, std::size_t queued_limit = 0,
                        std::size_t whole_share = WHOLE_SHARE,
                        std::uint64_t disk_limit = UINT64_MAX);
    ~UnpackPool();  // cancels and joins
    UnpackPool(const UnpackPool&) = delete;
    UnpackPool& operator=(const UnpackPool&) = delete;

    // Waits until every text handed over is processed (and every closed one finished).
    void wait_idle();
    // Drops the work not begun and waits for the rest; the texts stay unfinished.
    void cancel();
    // True once a text was refused because the files would outgrow disk_limit.
    bool disk_exceeded() const { return disk_exceeded_; }
    // The most workers this pool starts.
    unsigned max_workers() const { return max_threads_; }

  private:
    friend class ResultEntryWriter;
    std::string take_block();
    // The share for whole unpacking counts the memory of its buffers, in use or kept.
    bool hold(std::size_t n);
    void give_back(std::size_t n);
    bool hold_disk(std::size_t n);
    ByteBuffer take_collected();
    void put_collected(ByteBuffer buffer);
    void hand_over(ResultEntryWriter& w, std::string block, bool close);
    void work();
    void drain(ResultEntryWriter& w, ResultEntryWriter::Scratch& scratch,
               std::unique_lock<std::mutex>& lock);

    unsigned max_threads_;
    std::size_t queued_limit_;
    std::mutex mutex_;
    std::condition_variable work_cv_;
    std::condition_variable room_cv_;
    std::condition_variable idle_cv_;
    std::deque<ResultEntryWriter*> ready_;
    std::vector<std::string> spare_;
    std::vector<ByteBuffer> spare_collected_;
    std::size_t queued_ = 0;
    unsigned idle_workers_ = 0;
    unsigned busy_ = 0;
    bool stop_ = false;
    std::atomic<bool> cancelled_{false};
    std::atomic<std::size_t> whole_free_;
    const std::uint64_t disk_limit_;
    std::atomic<std::uint64_t> disk_written_{0};
    std::atomic<bool> disk_exceeded_{false};
    std::vector<std::thread> threads_;
    ResultEntryWriter::Scratch own_scratch_;  // for the reader, when no worker starts
};

}  // namespace kev::ops::layouts
