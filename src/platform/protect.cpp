/*
 * Seals and opens small secrets with a key kept in a file of the current user. Both directions
 * first go through load_key, which finds the path, makes the folder and key when missing, and
 * checks the owner, mode and size before reading. The sealed string carries its own nonce and tag,
 * so opening it needs only that string and the same key file. Losing or replacing the key file
 * makes everything sealed with it unreadable.
 */
#include "platform/protect.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include <fmt/format.h>

#include "platform/private_file.h"
#include "util/digest.h"
#include "util/file_io.h"

namespace kev::platform {

namespace {

constexpr std::string_view MAGIC = "KP1";
// AES-256 takes a key of exactly this length, and load_key refuses a key file of another size. The
// nonce and tag lengths below are part of the stored form, so changing them makes existing sealed
// strings unreadable.
constexpr std::size_t KEY_LEN = 32;
constexpr std::size_t NONCE_LEN = 12;
constexpr std::size_t TAG_LEN = 16;

// Marks failures of the key, the random source or encryption; unprotect reports a bad sealed
// string without this context.
Error unavailable(const std::string& why) {
    return Error(why).context("защита данных пользователя недоступна");
}

// Unset and empty variables look the same to the caller, so an empty one falls through to the next
// choice of folder.
std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

struct KeyFd {
    int fd = -1;
    ~KeyFd() {
        if (fd >= 0)
            ::close(fd);
    }
};

// Wipes the key on every way out of a scope, early returns included. OPENSSL_cleanse is used
// because a plain memset before the end of a lifetime may be optimised away.
struct Key {
    unsigned char bytes[KEY_LEN];
    ~Key() { OPENSSL_cleanse(bytes, sizeof bytes); }
};

Status make_private_dir(const std::filesystem::path& dir) {
    std::error_code ec;
    if (std::filesystem::is_directory(dir, ec))
        return ok_status();
    std::filesystem::create_directories(dir, ec);
    if (ec)
        return fail(fmt::format("{}: {}", dir.string(), ec.message()));
    // Only the folder made here is narrowed; a folder the user chose keeps its mode (the
    // key file itself is checked).
    ::chmod(dir.c_str(), 0700);
    return ok_status();
}

// Creates the key file once: written under a temporary name, then linked into place, so a
// second process racing us either wins with a complete key or finds ours.
Status create_key_file(const std::filesystem::path& path) {
    Key key;
    if (!digest::random_bytes(key.bytes, KEY_LEN))
        return fail("нет источника случайных чисел");
    // The temporary file lies in the key's own folder because a hard link cannot cross file
    // systems.
    const auto tmp = path.parent_path() / fmt::format(".protect.{:016x}.tmp", digest::random_u64());
    {
        KeyFd f;
        f.fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (f.fd < 0)
            return fail(fileio::errno_text(errno));
        // The bytes are synced before the file gets its final name, so that a crash does not leave
        // an incomplete key under that name.
        if (::write(f.fd, key.bytes, KEY_LEN) != static_cast<ssize_t>(KEY_LEN) ||
            ::fsync(f.fd) != 0) {
            const int err = errno;
            ::unlink(tmp.c_str());
            return fail(fileio::errno_text(err));
        }
    }
    // link fails when the name exists, where rename would replace a key another process may
    // already have sealed data with. EEXIST therefore counts as success, and load_key then opens
    // the key that is there.
    const int rc = ::link(tmp.c_str(), path.c_str());
    // Saved before unlink, which can change errno.
    const int err = errno;
    ::unlink(tmp.c_str());
    if (rc != 0 && err != EEXIST)
        return fail(fileio::errno_text(err));
    return ok_status();
}

// Fills key only after the file passes its checks. They look at the open descriptor rather than
// the path, so the file checked is the file read, even if the path is changed meanwhile.
Status load_key(Key& key) {
    const auto path = protect_key_path();
    if (path.empty())
        return unavailable("не найден каталог настроек пользователя");
    if (auto st = make_private_dir(path.parent_path()); !st)
        return unavailable(st.error().top());
    KeyFd f;
    f.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    // Only a missing file leads to a new key. Other failures, such as a symbolic link refused by
    // O_NOFOLLOW, are reported below.
    if (f.fd < 0 && errno == ENOENT) {
        if (auto st = create_key_file(path); !st)
            return unavailable(st.error().top());
        f.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    }
    if (f.fd < 0)
        return unavailable(fileio::errno_text(errno));
    struct stat st {};
    if (::fstat(f.fd, &st) != 0)
        return unavailable(fileio::errno_text(errno));
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        return unavailable(fmt::format("{} принадлежит другому пользователю", path.string()));
    }
    // Mode 0640 leaves 040 under this mask and is refused; 0600 and 0400 leave 0 and pass.
    if ((st.st_mode & 077) != 0) {
        return unavailable(fmt::format(
            "{} доступен другим пользователям компьютера (права {:04o}): этим ключом защищены "
            "токен сессии и сохранённый пароль — {}",
            path.string(), static_cast<unsigned>(st.st_mode & 07777), owner_only_fix(path)));
    }
    if (st.st_size != static_cast<off_t>(KEY_LEN) ||
        ::read(f.fd, key.bytes, KEY_LEN) != static_cast<ssize_t>(KEY_LEN)) {
        return unavailable(fmt::format("{} повреждён", path.string()));
    }
    return ok_status();
}

// The context may be null when allocation fails; the call chains test it first, and
// EVP_CIPHER_CTX_free accepts null.
struct CipherCtx {
    EVP_CIPHER_CTX* p = EVP_CIPHER_CTX_new();
    ~CipherCtx() { EVP_CIPHER_CTX_free(p); }
};

}  // namespace

Status check_protection() {
    Key key;
    return load_key(key);
}

std::filesystem::path protect_key_path() {
    if (auto d = env("KEVROLIN_KEY_DIR"); !d.empty())
        return std::filesystem::path(d) / "protect.key";
    // A relative XDG_CONFIG_HOME is ignored in favour of HOME, so the key's place does not depend
    // on the working folder.
    if (auto x = env("XDG_CONFIG_HOME"); !x.empty() && x.front() == '/') {
        return std::filesystem::path(x) / "kevrolin-client" / "protect.key";
    }
    if (auto h = env("HOME"); !h.empty()) {
        return std::filesystem::path(h) / ".config" / "kevrolin-client" / "protect.key";
    }
    return {};
}

Result<std::string> protect(std::string_view plain) {
    Key key;
    if (auto st = load_key(key); !st)
        return fail(st.error());
    // A fresh nonce for each call: GCM loses its protection when a nonce repeats under one key.
    // The same text thus seals to different strings.
    unsigned char nonce[NONCE_LEN];
    if (!digest::random_bytes(nonce, NONCE_LEN))
        return fail(unavailable("нет источника случайных чисел"));
    CipherCtx c;
    std::string out(MAGIC);
    out.append(reinterpret_cast<char*>(nonce), NONCE_LEN);
    const std::size_t body_at = out.size();
    // Room for body and tag at once: 5 bytes of text give 3 + 12 + 5 + 16 = 36, with the body
    // starting at 15.
    out.resize(body_at + plain.size() + TAG_LEN);
    auto* dst = reinterpret_cast<unsigned char*>(out.data() + body_at);
    int len = 0;
    int total = 0;
    // The cipher is chosen first, without key or nonce, because the nonce length must be set
    // before the nonce is given. The update with a null output feeds MAGIC in as associated data:
    // it is not encrypted, but the tag covers it.
    bool ok =
        c.p && EVP_EncryptInit_ex(c.p, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(c.p, EVP_CTRL_GCM_SET_IVLEN, NONCE_LEN, nullptr) == 1 &&
        EVP_EncryptInit_ex(c.p, nullptr, nullptr, key.bytes, nonce) == 1 &&
        EVP_EncryptUpdate(c.p, nullptr, &len, reinterpret_cast<const unsigned char*>(MAGIC.data()),
                          static_cast<int>(MAGIC.size())) == 1 &&
        EVP_EncryptUpdate(c.p, dst, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                          static_cast<int>(plain.size())) == 1;
    total = len;
    ok = ok && EVP_EncryptFinal_ex(c.p, dst + total, &len) == 1;
    total += len;
    // The tag exists only after the final step and is written straight behind the ciphertext.
    ok = ok && EVP_CIPHER_CTX_ctrl(c.p, EVP_CTRL_GCM_GET_TAG, TAG_LEN, dst + total) == 1;
    if (!ok)
        return fail(unavailable("ошибка шифрования"));
    out.resize(body_at + static_cast<std::size_t>(total) + TAG_LEN);
    return out;
}

Result<std::string> unprotect(std::string_view sealed) {
    // An empty text seals to 31 bytes, the least accepted here. The check comes before load_key,
    // so a foreign string does not cause a key to be created. The literal 3 must follow the length
    // of MAGIC.
    if (sealed.size() < MAGIC.size() + NONCE_LEN + TAG_LEN || sealed.substr(0, 3) != MAGIC) {
        return fail("защищённые данные в неизвестном формате");
    }
    Key key;
    if (auto st = load_key(key); !st)
        return fail(st.error());
    const auto* nonce = reinterpret_cast<const unsigned char*>(sealed.data() + MAGIC.size());
    const std::size_t body_at = MAGIC.size() + NONCE_LEN;
    const std::size_t body_len = sealed.size() - body_at - TAG_LEN;
    const auto* body = reinterpret_cast<const unsigned char*>(sealed.data() + body_at);
    std::string tag(sealed.substr(body_at + body_len));
    std::string out(body_len, '\0');
    auto* dst = reinterpret_cast<unsigned char*>(out.data());
    CipherCtx c;
    int len = 0;
    int total = 0;
    // Mirrors the chain in protect; MAGIC must be fed in the same way, or the tag will not match.
    bool ok =
        c.p && EVP_DecryptInit_ex(c.p, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(c.p, EVP_CTRL_GCM_SET_IVLEN, NONCE_LEN, nullptr) == 1 &&
        EVP_DecryptInit_ex(c.p, nullptr, nullptr, key.bytes, nonce) == 1 &&
        EVP_DecryptUpdate(c.p, nullptr, &len, reinterpret_cast<const unsigned char*>(MAGIC.data()),
                          static_cast<int>(MAGIC.size())) == 1 &&
        EVP_DecryptUpdate(c.p, dst, &len, body, static_cast<int>(body_len)) == 1;
    total = len;
    // The tag has to be set before the final step, which compares it and so decides whether the
    // text is genuine.
    ok = ok && EVP_CIPHER_CTX_ctrl(c.p, EVP_CTRL_GCM_SET_TAG, TAG_LEN, tag.data()) == 1 &&
         EVP_DecryptFinal_ex(c.p, dst + total, &len) == 1;
    if (!ok) {
        // The update has already put unverified text into out, so it is wiped before the memory is
        // released.
        OPENSSL_cleanse(out.data(), out.size());
        return fail("защищённые данные не расшифровываются (другой пользователь или ключ)");
    }
    total += len;
    out.resize(static_cast<std::size_t>(total));
    return out;
}

}  // namespace kev::platform
