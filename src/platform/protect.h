// Per-user data protection for secrets kept on disk (the session token, the saved password).
//
// protect(bytes) seals the bytes with AES-256-GCM under a random 32-byte key that belongs to
// the current user: $KEVROLIN_KEY_DIR/protect.key when that variable is set (tests), else
// $XDG_CONFIG_HOME/kevrolin-client/protect.key, else ~/.config/kevrolin-client/protect.key.
// The key is created on first use (folder 0700, file 0600). A key file that is not the
// user's own, or that group or others may read, is refused: protection is then unavailable
// and both calls fail, and the caller must not store the secret at all.
//
// Protected form: "KP1", a 12-byte nonce, the ciphertext, the 16-byte tag.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.h"

namespace kev::platform {

Result<std::string> protect(std::string_view plain);
// Fails on a foreign or damaged form, and when the key is not the one that protected it.
Result<std::string> unprotect(std::string_view sealed);

// Whether protect and unprotect can work now: ok, or the refusal of the key file that both
// would give, with its fix. Like them, it makes the key on first use.
Status check_protection();

// The key file's path as chosen above; empty when no folder can be determined.
std::filesystem::path protect_key_path();

}  // namespace kev::platform
