/*
 * Builds ids for frame files, such as 42/IMG_1.jpg# followed by 16 hex digits, and tells whether
 * such digits belong to a given file. imagehash derives the digits from the file's size and
 * SHA-256 plus a resend count, legacy_imagehash from its size and modification time, and
 * hash_names_file accepts either kind. Both pass through siphash13_zero_key, so the byte layout
 * fed to it must stay fixed or ids made earlier stop matching.
 */
#include "ops/retouch/job_id.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "ops/engine/path_text.h"
#include "util/digest.h"
#include "util/file_io.h"
#include "util/json.h"

namespace kev::ops::retouch {

using nlohmann::json;

namespace {

// b must lie between 1 and 63, since a shift by 64 is undefined.
std::uint64_t rotl(std::uint64_t x, int b) {
    return (x << b) | (x >> (64 - b));
}

struct SipState {
    std::uint64_t v0 = 0x736f6d6570736575ULL;
    std::uint64_t v1 = 0x646f72616e646f6dULL;
    std::uint64_t v2 = 0x6c7967656e657261ULL;
    std::uint64_t v3 = 0x7465646279746573ULL;

    void round() {
        v0 += v1;
        v1 = rotl(v1, 13);
        v1 ^= v0;
        v0 = rotl(v0, 32);
        v2 += v3;
        v3 = rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = rotl(v1, 17);
        v1 ^= v2;
        v2 = rotl(v2, 32);
    }
    // One round per word is the 1 in SipHash-1-3. The word goes into v3 before the round and into
    // v0 after it.
    void absorb(std::uint64_t m) {
        v3 ^= m;
        round();
        v0 ^= m;
    }
};

// Bytes 01 02 give 0x0201 on any machine. n must be at most 8; with n = 0 nothing is read.
std::uint64_t load_le(const unsigned char* p, std::size_t n) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) {
        v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
    }
    return v;
}

}  // namespace

std::uint64_t siphash13_zero_key(std::string_view data) {
    SipState s;  // keys k0 = k1 = 0 leave the initial constants unchanged
    const auto* p = reinterpret_cast<const unsigned char*>(data.data());
    const std::size_t n = data.size();
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        s.absorb(load_le(p + i, 8));
    }
    // The last word holds the 0 to 7 leftover bytes at the bottom and the length modulo 256 in its
    // top byte. For 16 bytes of input nothing is left over and it is 0x1000000000000000.
    const std::uint64_t last = (static_cast<std::uint64_t>(n & 0xff) << 56) | load_le(p + i, n - i);
    s.absorb(last);
    // This mark and the three rounds after it are the finishing step, the 3 in SipHash-1-3.
    s.v2 ^= 0xff;
    s.round();
    s.round();
    s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::string frame_hash_hex(std::uint64_t size, std::uint64_t mtime_secs) {
    unsigned char bytes[16];
    for (int i = 0; i < 8; ++i) {
        bytes[i] = static_cast<unsigned char>(size >> (8 * i));
        bytes[8 + i] = static_cast<unsigned char>(mtime_secs >> (8 * i));
    }
    return fmt::format("{:016x}", siphash13_zero_key(std::string_view(
                                      reinterpret_cast<const char*>(bytes), sizeof bytes)));
}

namespace {

void put_le(std::string& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) {
        out.push_back(static_cast<char>(v >> (8 * i)));
    }
}

// The size and SHA-256 of a regular file read without following a link; (0, digest of
// nothing) when it cannot be read.
std::pair<std::uint64_t, std::string> size_and_digest(const std::filesystem::path& file) {
    digest::Sha256 sha;
    std::uint64_t size = 0;
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        struct stat st {};
        // fstat asks about the open descriptor, so the check applies to the very file that is
        // read. The size is counted from the bytes read, so it matches the digest.
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
            std::string buf(std::size_t{1} << 20, '\0');
            for (;;) {
                const ssize_t n = ::read(fd, buf.data(), buf.size());
                if (n < 0 && errno == EINTR) {
                    continue;
                }
                if (n <= 0) {
                    break;
                }
                sha.update(std::string_view(buf.data(), static_cast<std::size_t>(n)));
                size += static_cast<std::uint64_t>(n);
            }
        }
        ::close(fd);
    }
    return {size, sha.finish()};
}

std::string content_hash_hex(std::uint64_t size, const std::string& sha, std::uint64_t resends) {
    std::string bytes;
    put_le(bytes, size);
    bytes += sha;
    // Zero resends add nothing, so the first digits depend on the content alone; a higher count
    // gives the same bytes new digits.
    if (resends > 0) {
        put_le(bytes, resends);
    }
    return fmt::format("{:016x}", siphash13_zero_key(bytes));
}

// More expiries of one frame than any studio would let happen.
constexpr std::uint64_t RESENDS_CHECKED = 64;

}  // namespace

std::string imagehash(std::uint64_t album_id, const std::filesystem::path& reserve_copy,
                      std::uint64_t resends) {
    const auto [size, sha] = size_and_digest(reserve_copy);
    return fmt::format("{}/{}#{}", album_id, path_text(reserve_copy.filename()),
                       content_hash_hex(size, sha, resends));
}

bool hash_names_file(std::string_view hash_digits, const std::filesystem::path& file) {
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return false;
    }
    // Times before 1970 become 0, as in legacy_imagehash; the two must agree or its ids would not
    // be recognised here.
    const auto mtime = st.st_mtim.tv_sec > 0 ? static_cast<std::uint64_t>(st.st_mtim.tv_sec) : 0;
    if (hash_digits == frame_hash_hex(static_cast<std::uint64_t>(st.st_size), mtime)) {
        return true;
    }
    // The content is read only when the cheap size and time comparison fails, and just once for
    // the 65 counts from 0 to 64.
    const auto [size, sha] = size_and_digest(file);
    for (std::uint64_t r = 0; r <= RESENDS_CHECKED; ++r) {
        if (hash_digits == content_hash_hex(size, sha, r)) {
            return true;
        }
    }
    return false;
}

std::string legacy_imagehash(std::uint64_t album_id, const std::filesystem::path& reserve_copy) {
    std::uint64_t size = 0;
    std::uint64_t mtime = 0;
    struct stat st {};
    if (::stat(reserve_copy.c_str(), &st) == 0) {
        size = static_cast<std::uint64_t>(st.st_size);
        mtime = st.st_mtim.tv_sec > 0 ? static_cast<std::uint64_t>(st.st_mtim.tv_sec) : 0;
    }
    return fmt::format("{}/{}#{}", album_id, path_text(reserve_copy.filename()),
                       frame_hash_hex(size, mtime));
}

}  // namespace kev::ops::retouch
