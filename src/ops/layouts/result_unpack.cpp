// One result text's way to its temporary file: the reader's blocks handed over, each decoded
// and unpacked on a worker (result_base64.cpp, result_inflate.cpp), the file written and
// finished when the text ends.
#include "ops/layouts/result_unpack.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "util/file_io.h"

namespace kev::ops::layouts {

namespace fs = std::filesystem;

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

}  // namespace kev::ops::layouts
