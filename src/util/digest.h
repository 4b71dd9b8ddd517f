// Digests (MD5, SHA-256, HMAC-SHA256) and random bytes, over OpenSSL.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kev::digest {

std::string md5(std::string_view data);                                // 16 raw bytes
std::string sha256(std::string_view data);                             // 32 raw bytes
std::string hmac_sha256(std::string_view key, std::string_view data);  // 32 raw bytes

std::string hex(std::string_view bytes);  // lower-case
inline std::string md5_hex(std::string_view data) {
    return hex(md5(data));
}
inline std::string sha256_hex(std::string_view data) {
    return hex(sha256(data));
}

// Incremental SHA-256 for large files.
class Sha256 {
  public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void update(std::string_view data);
    std::string finish();  // 32 raw bytes

  private:
    void* ctx_;
};

// Cryptographically strong random bytes; false when the generator fails.
bool random_bytes(void* out, std::size_t n);
std::uint64_t random_u64();

}  // namespace kev::digest
