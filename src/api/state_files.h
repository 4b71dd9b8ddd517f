// token.dat and setup.dat: compact JSON, gzip, XOR with a 20-byte key; secrets inside are
// protected with the platform's per-user data protection (platform/protect.h) and kept as
// base64 text of the protected bytes. Both files are replaced atomically (temp + rename).
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "util/result.h"

namespace kev::api {

inline constexpr std::size_t SCRAMBLE_KEY_LEN = 20;

using SetupMap = std::map<std::string, nlohmann::json>;

std::string scramble_json_text(const std::string& compact_json);        // gzip + XOR
Result<std::string> unscramble_to_text(const std::string& file_bytes);  // XOR + gunzip

Result<SetupMap> read_setup_dat(const std::filesystem::path& path);
// Why base_dir/setup.dat, though there, gives no settings (a folder, empty, cut short, not the
// program's own form), with what that costs: the active order it held is lost. Absent
// when the file reads, or is not there at all.
std::optional<std::string> setup_dat_fault(const std::filesystem::path& base_dir);
// The text under key; QuorPass comes back unprotected, and absent when it cannot be.
std::optional<std::string> settings_get(const std::filesystem::path& base_dir,
                                        const std::string& key);
// Stores the text under key, keeping the other keys; one lock serialises the calls of the
// process, and an advisory lock on setup.dat.lock those of other processes. A damaged setup.dat is
// moved aside as setup.dat.bad before a fresh one is written; one that exists but cannot be opened
// is left alone and the change is lost. QuorPass is stored protected; without data protection it is
// removed, never kept in clear. Write failures are ignored.
void settings_set(const std::filesystem::path& base_dir, const std::string& key,
                  const std::string& value);

// token.dat: {"token": protected token}. Writing fails when data protection is unavailable.
Result<std::string> read_token_file(const std::filesystem::path& path);  // unprotected token
Status write_token_file(const std::filesystem::path& path, const std::string& token);

}  // namespace kev::api
