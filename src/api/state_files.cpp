#include "api/state_files.h"

#include <sys/stat.h>

#include <cerrno>
#include <mutex>

#include <fmt/format.h>

#include "platform/file_lock.h"
#include "platform/protect.h"
#include "util/base64.h"
#include "util/file_io.h"
#include "util/gzip.h"
#include "util/json.h"

namespace kev::api {

using nlohmann::json;

namespace {

// The scramble only keeps the files from being read or edited by accident; it is no secret
// (the secrets inside are protected separately). Changing it makes old files unreadable.
constexpr unsigned char kScrambleKey[SCRAMBLE_KEY_LEN] = {
    0x4b, 0x65, 0x76, 0x72, 0x6f, 0x6c, 0x69, 0x6e, 0x9e, 0x31,
    0xd7, 0x05, 0xa2, 0x5c, 0x18, 0xe3, 0x77, 0x0f, 0xc4, 0x2a,
};

constexpr const char* SECRET_SETTING_KEY = "QuorPass";

std::string xor_key(std::string bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>(static_cast<unsigned char>(bytes[i]) ^
                                     kScrambleKey[i % SCRAMBLE_KEY_LEN]);
    }
    return bytes;
}

Result<std::string> scramble(const std::string& compact_json) {
    auto z = gzip::compress(compact_json);
    if (!z)
        return fail(z.error());
    return xor_key(std::move(*z));
}

// Reads a scrambled file as text: the file step gets the context "файл не найден".
Result<std::string> read_scrambled(const std::filesystem::path& path) {
    auto bytes = fileio::read_file(path);
    if (!bytes)
        return fail(Error(bytes.error()).context("файл не найден"));
    return unscramble_to_text(*bytes);
}

Result<SetupMap> parse_setup_text(const std::string& text) {
    auto v = kev::json::parse(text);
    if (!v)
        return fail(v.error());
    if (!v->is_object()) {
        return fail(fmt::format("invalid type: {}, expected a map", v->type_name()));
    }
    SetupMap m;
    for (auto& [k, val] : v->items())
        m.emplace(k, val);
    return m;
}

std::string protect_to_text(const std::string& plain, Result<void>& status) {
    auto sealed = platform::protect(plain);
    if (!sealed) {
        status = fail(sealed.error());
        return {};
    }
    return base64::encode(*sealed);
}

std::optional<std::string> unprotect_text(const std::string& stored) {
    auto sealed = base64::decode(stored);
    if (!sealed)
        return std::nullopt;
    auto plain = platform::unprotect(*sealed);
    if (!plain)
        return std::nullopt;
    return std::move(*plain);
}

// settings_set reads and rewrites the whole file; one lock keeps overlapping calls of this
// process from losing each other's change.
std::mutex& setup_mutex() {
    static std::mutex m;
    return m;
}

bool file_exists(const std::filesystem::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

}  // namespace

std::string scramble_json_text(const std::string& compact_json) {
    auto s = scramble(compact_json);
    return s ? std::move(*s) : std::string();
}

Result<std::string> unscramble_to_text(const std::string& file_bytes) {
    auto text = gzip::decompress(xor_key(file_bytes));
    if (!text)
        return fail(text.error());
    return std::move(*text);
}

Result<SetupMap> read_setup_dat(const std::filesystem::path& path) {
    auto text = read_scrambled(path);
    if (!text)
        return fail(text.error());
    return parse_setup_text(*text);
}

namespace {

// What became of setup.dat, as the studio can check it.
std::optional<std::string> setup_dat_damage(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return errno == ENOENT ? std::nullopt
                               : std::optional<std::string>(fileio::errno_text(errno));
    if (S_ISDIR(st.st_mode))
        return "на месте файла папка";
    auto bytes = fileio::read_file(path);
    if (!bytes)
        return bytes.error().top();
    if (bytes->empty())
        return "файл пуст";
    auto text = unscramble_to_text(*bytes);
    if (!text) {
        // The program keeps this file packed: plain JSON was written by hand or by another tool.
        if (auto plain = kev::json::parse(*bytes); plain && plain->is_object())
            return "в нём открытый текст JSON, а программа хранит этот файл в своём виде и "
                   "сама его пишет — вручную его не правят";
        if (text.error().top().find("unexpected end") != std::string::npos)
            return "файл обрезан: запись в него прервалась";
        return "в нём не данные программы";
    }
    if (!parse_setup_text(*text))
        return "в нём не данные программы";
    return std::nullopt;
}

}  // namespace

std::optional<std::string> setup_dat_fault(const std::filesystem::path& base_dir) {
    const auto path = base_dir / "setup.dat";
    auto damage = setup_dat_damage(path);
    if (!damage)
        return std::nullopt;
    return fmt::format(
        "файл настроек окна {} не читается ({}): сохранённый в нём активный заказ "
        "потерян",
        path.string(), *damage);
}

std::optional<std::string> settings_get(const std::filesystem::path& base_dir,
                                        const std::string& key) {
    auto map = read_setup_dat(base_dir / "setup.dat");
    if (!map)
        return std::nullopt;
    auto it = map->find(key);
    if (it == map->end() || !it->second.is_string())
        return std::nullopt;
    const auto& stored = it->second.get_ref<const std::string&>();
    if (key == SECRET_SETTING_KEY)
        return unprotect_text(stored);
    return stored;
}

void settings_set(const std::filesystem::path& base_dir, const std::string& key,
                  const std::string& value) {
    std::lock_guard lock(setup_mutex());
    const auto path = base_dir / "setup.dat";
    // Another process of the program may be changing other keys at the same time.
    const platform::FileLock between_processes(platform::lock_path_for(path));
    SetupMap map;
    auto bytes = fileio::read_file(path);
    if (bytes) {
        auto text = unscramble_to_text(*bytes);
        auto parsed = text ? parse_setup_text(*text) : Result<SetupMap>(text.error());
        if (parsed) {
            map = std::move(*parsed);
        } else {
            // A damaged file is kept aside for the user instead of silently dropping every
            // other setting; the new file then starts with this key alone.
            std::error_code ec;
            std::filesystem::rename(path, base_dir / "setup.dat.bad", ec);
            if (ec)
                return;
        }
    } else if (file_exists(path)) {
        // The file is there but cannot be read right now: rewriting it would drop the other
        // settings, so this change is lost instead (as with a file that cannot be written).
        return;
    }

    if (key == SECRET_SETTING_KEY) {
        Status st;
        std::string sealed = protect_to_text(value, st);
        // Without the user's data protection the password is not stored at all.
        if (st) {
            map[key] = sealed;
        } else {
            map.erase(key);
        }
    } else {
        map[key] = value;
    }
    json obj(json::value_t::object);
    for (const auto& [k, v] : map)
        obj[k] = v;
    auto scrambled = scramble(kev::json::dump_compact(obj));
    if (!scrambled)
        return;
    (void)fileio::write_file_atomic(path, *scrambled);
}

Result<std::string> read_token_file(const std::filesystem::path& path) {
    auto text = read_scrambled(path);
    if (!text)
        return fail(text.error());
    auto v = kev::json::parse_marking_duplicates(*text);
    if (!v)
        return fail(v.error());
    if (!v->is_object())
        return fail(fmt::format("invalid type: {}, expected struct TokenFile", v->type_name()));
    if (kev::json::has_duplicate_mark(*v))
        return fail("duplicate field `token`");
    auto it = v->find("token");
    if (it == v->end())
        return fail("missing field `token`");
    if (!it->is_string())
        return fail(fmt::format("invalid type: {}, expected a string", it->type_name()));
    auto plain = unprotect_text(it->get<std::string>());
    if (!plain)
        return fail("токен не расшифровывается");
    return std::move(*plain);
}

Status write_token_file(const std::filesystem::path& path, const std::string& token) {
    Status st;
    std::string sealed = protect_to_text(token, st);
    if (!st)
        return st;
    json obj = {{"token", sealed}};
    auto scrambled = scramble(kev::json::dump_compact(obj));
    if (!scrambled)
        return fail(scrambled.error());
    const platform::FileLock between_processes(platform::lock_path_for(path));
    return fileio::write_file_atomic(path, *scrambled);
}

}  // namespace kev::api
