#include "ops/retouch/job_id.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include "ops/retouch/path_text.h"

namespace kev::ops::retouch {

namespace {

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
    void absorb(std::uint64_t m) {
        v3 ^= m;
        round();
        v0 ^= m;
    }
};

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
    const std::uint64_t last = (static_cast<std::uint64_t>(n & 0xff) << 56) | load_le(p + i, n - i);
    s.absorb(last);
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

std::string imagehash(std::uint64_t album_id, const std::filesystem::path& reserve_copy) {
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
