/*
 * Wraps OpenSSL's digest, HMAC and random calls behind strings and plain integers. Digests come
 * back as raw bytes, which may include zeros, and hex turns them into printable text. The one-shot
 * functions take all data at once, while Sha256 keeps an OpenSSL context between calls: update any
 * number of times, then finish.
 */
#include "util/digest.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <random>

namespace kev::digest {

namespace {

std::string evp_digest(const EVP_MD* md, std::string_view data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), out, &len, md, nullptr);
    return std::string(reinterpret_cast<char*>(out), len);
}

}  // namespace

std::string md5(std::string_view data) {
    return evp_digest(EVP_md5(), data);
}
std::string sha256(std::string_view data) {
    return evp_digest(EVP_sha256(), data);
}

std::string hmac_sha256(std::string_view key, std::string_view data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, &len);
    return std::string(reinterpret_cast<char*>(out), len);
}

std::string hex(std::string_view bytes) {
    static constexpr char k[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (char c : bytes) {
        // Where char is signed, a byte such as 0xAF would be negative and index outside k; as
        // unsigned it gives 10 and 15, so "af".
        const auto b = static_cast<unsigned char>(c);
        out += k[b >> 4];
        out += k[b & 15];
    }
    return out;
}

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
    EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_sha256(), nullptr);
}
Sha256::~Sha256() {
    EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_));
}
void Sha256::update(std::string_view data) {
    EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), data.data(), data.size());
}
std::string Sha256::finish() {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // This finalizes the context and nothing starts it again, so one object yields one digest: no
    // update or second finish may follow.
    EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), out, &len);
    return std::string(reinterpret_cast<char*>(out), len);
}

bool random_bytes(void* out, std::size_t n) {
    return RAND_bytes(static_cast<unsigned char*>(out), static_cast<int>(n)) == 1;
}

std::uint64_t random_u64() {
    std::uint64_t v = 0;
    if (!random_bytes(&v, sizeof v)) {
        // Only form boundaries and temporary names use this; a weaker source is fine then.
        std::random_device rd;
        // Two 32-bit draws fill the high and low halves; the cast must come before the shift,
        // which would be undefined on a 32-bit value.
        v = (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
    }
    return v;
}

}  // namespace kev::digest
