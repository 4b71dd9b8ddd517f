// Self-update without the UI: reading the published version, downloading and verifying the
// new program, and writing and starting the replacement script. Everything here is
// blocking and Qt-free; the desktop runs it on worker threads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "api/config.h"
#include "util/result.h"
#include "util/version.h"

namespace kev::ops::update {

inline constexpr const char* CURRENT_VERSION = PROGRAM_VERSION;

// File names under the update location and in the base folder.
inline constexpr const char* REMOTE_VERSION_FILE = "version.txt";
inline constexpr const char* REMOTE_PROGRAM_FILE = "kevrolin-client";
inline constexpr const char* REMOTE_DIGEST_FILE = "kevrolin-client.sha256";
inline constexpr const char* PROGRAM_FILE = "kevrolin-client";
inline constexpr const char* DOWNLOAD_FILE = "kevrolin-client.update";
inline constexpr const char* SCRIPT_FILE = "kevrolin-update.sh";

// Where updates come from and which extra CA bundle to trust (tests).
struct UpdateSource {
    std::string location;  // base URL, without the trailing file name
    std::string ca_file;
    // Most bytes the downloaded program may have (download_limit); 0: the limit for a program
    // of unknown size.
    std::uint64_t max_bytes = 0;
};

// A few times the running program's size, so a new version may grow but a server that never
// stops sending cannot fill the disk; a fixed limit when the size is unknown.
std::uint64_t download_limit(std::optional<std::uint64_t> program_size);

// Trimmed at both ends, lower case.
std::string normalize_digest_text(std::string_view text);
// Exactly 64 hexadecimal digits.
bool is_sha256_hex(std::string_view text);

// The program runs what comes from this location, so only https is accepted; plain http
// only to the loopback address (the stand-in services of the tests).
Result<void, std::string> check_update_location(const std::string& location);

// Where updates come from by the settings as the service client holds them now (config and
// its refusal, read when the work starts). A settings file the client refused gives that
// refusal, and an update_base still at the built-in placeholder is named as not set, as the
// service's own addresses are: neither is looked up on the network. max_bytes is left at 0.
Result<UpdateSource, std::string> update_source_of(const api::Config& config,
                                                   const std::optional<std::string>& refusal,
                                                   const std::filesystem::path& base_dir);

enum class VersionVerdict { Empty, Same, Offer };
struct VersionCheck {
    VersionVerdict verdict = VersionVerdict::Empty;
    std::string version;  // trimmed
};
// Only equality with the running version counts as "no update".
VersionCheck classify_version(std::string_view body);

// GET location/version.txt with a 4 s (automatic) or 15 s (manual) limit. Errors are the
// user's texts ("сеть: {}", "http: {}").
Result<std::string, std::string> fetch_version_text(const UpdateSource& source, bool automatic);

// Removes the temporary files (".kevrolin-client.update.<hex>.part") that earlier downloads
// left in base_dir when they were killed. A download holds a lock on its temporary file, so
// one still running here or in another process keeps its file. Returns how many were removed;
// a file that cannot be removed is left for the next time.
int remove_abandoned_downloads(const std::filesystem::path& base_dir);

// Downloads the program into a unique temporary file in base_dir while hashing it, checks
// the published digest, hashes the file on disk again and renames it to DOWNLOAD_FILE.
// Returns the final path. Nothing named DOWNLOAD_FILE is touched unless the check passes.
// The abandoned temporary files of earlier downloads are removed first. The download gets the
// permission bits of the program it is to replace (PROGRAM_FILE in base_dir), so installing it
// keeps the program's mode; with no program there it keeps its own owner-only mode.
// Before the first byte is written the disk must have room for the declared size, or for
// source.max_bytes when none is declared; a body longer than max_bytes stops the download.
Result<std::filesystem::path, std::string> download_update(const UpdateSource& source,
                                                           const std::filesystem::path& base_dir);

// The replacement script's text. It takes every path as an argument ($1 downloaded file,
// $2 program, $3 process id of the old program), so no path is pasted into the text.
std::string update_script_text();

// Writes SCRIPT_FILE into base_dir (atomically) and returns its path; error: the system text.
Result<std::filesystem::path, std::string> write_update_script(
    const std::filesystem::path& base_dir);

// Starts "/bin/sh script download program pid" in a new session, not waited for.
Result<void, std::string> start_update_script(const std::filesystem::path& script,
                                              const std::filesystem::path& download,
                                              const std::filesystem::path& program, long pid);

}  // namespace kev::ops::update
