// The gzip step of a result text: its data collected and unpacked in one go of ISA-L's
// inflate while it fits the pool's share, or inflated with zlib piece by piece as it arrives.
// ISA-L inflates these layouts about a quarter faster than libdeflate 1.14, which took half
// of a job run's processor time; it checks the trailer's CRC and size as zlib does.
#include <isa-l/igzip_lib.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <new>

#include <fmt/format.h>

#include "ops/layouts/result_unpack.h"
#include "util/file_io.h"

namespace kev::ops::layouts {

namespace {

// The gzip header and trailer with the shortest deflate data.
constexpr std::size_t GZIP_MIN = 20;
constexpr unsigned char GZIP_FHCRC = 0x02;
// Flags that zlib refuses and ISA-L passes over.
constexpr unsigned char GZIP_FRESERVED = 0xE0;

}  // namespace

void ResultEntryWriter::Scratch::FreeDecompressor::operator()(inflate_state* d) const {
    delete d;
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

// The collected gzip data in one go of ISA-L's inflate, written a piece at a time as it comes
// out (a piece the size of the processor's cache is still there when the kernel copies it:
// about 3 % less time and 3 MB less memory than unpacking each file whole first); anything
// that is not plainly one good member of the size its trailer gives goes the streaming way,
// which tells the fault as it always has.
void ResultEntryWriter::unpack_whole(Scratch& scratch) {
    const std::size_t n = collected_.size();
    const unsigned char* in = collected_.data();
    // A header checksum is checked, and reserved flags are refused, only by the streaming path.
    if (n < GZIP_MIN || (in[3] & (GZIP_FHCRC | GZIP_FRESERVED)) != 0) {
        stream_collected(scratch);
        return;
    }
    const unsigned char* tail = in + n - 4;
    const std::size_t size = std::size_t{tail[0]} | std::size_t{tail[1]} << 8 |
                             std::size_t{tail[2]} << 16 | std::size_t{tail[3]} << 24;
    if (size > limit_ || size > UnpackPool::WHOLE_FILE_LIMIT) {
        stream_collected(scratch);
        return;
    }
    if (!scratch.decompressor)
        scratch.decompressor.reset(new (std::nothrow) inflate_state);
    auto* z = scratch.decompressor.get();
    if (z == nullptr) {
        stream_collected(scratch);
        return;
    }
    isal_inflate_init(z);
    z->crc_flag = ISAL_GZIP;
    z->next_in = const_cast<unsigned char*>(in);
    z->avail_in = static_cast<std::uint32_t>(n);
    auto& out = scratch.out;
    bool inflating = true;
    while (inflating && !failed_ && z->block_state != ISAL_BLOCK_FINISH) {
        z->next_out = out.data();
        z->avail_out = static_cast<std::uint32_t>(out.size());
        const int rc = isal_inflate(z);
        const std::size_t got = out.size() - z->avail_out;
        // No progress short of the end: the data is cut short.
        inflating = rc == ISAL_DECOMP_OK && z->total_out <= size &&
                    (got > 0 || z->block_state == ISAL_BLOCK_FINISH);
        if (inflating && got > 0)
            write_all(out.data(), got);
    }
    if (failed_)
        return;  // the write's fault is the one told
    if (inflating && z->avail_in == 0 && z->total_out == size) {
        written_ = size;
        stream_end_ = true;
        pool_.put_collected(std::move(collected_));
        collected_ = ByteBuffer();
        return;
    }
    // The streaming way writes the file afresh. (What was written here stays counted against
    // the event's disk limit: the count errs on the safe side.)
    if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0) {
        fail(fmt::format("не записан: {}", fileio::errno_text(errno)));
        return;
    }
    stream_collected(scratch);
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

}  // namespace kev::ops::layouts
