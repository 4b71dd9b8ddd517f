/*
 * Fetches the published version, downloads the program beside the installed one, and hands the
 * swap to a shell script. The download goes to a locked temporary file, is hashed while it arrives
 * and again from disk, and gets its final name only when both hashes equal the published digest.
 * The lock tells a running download from an abandoned one, which the next download removes. The
 * running program is not touched here: the script waits for the given process to end, then moves
 * the file over it and starts it. Errors come back as text for the user.
 */
#include "ops/update/update_core.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include <fmt/format.h>

#include "util/digest.h"
#include "util/file_io.h"
#include "util/http/http_client.h"

extern char** environ;

namespace kev::ops::update {

namespace {

// The largest piece written at once, and the read buffer when the file is hashed again.
constexpr std::size_t PIECE = 65536;
constexpr std::uint64_t MIB = std::uint64_t{1} << 20;
// The limit is this many times the program's size, and never below the floor.
constexpr std::uint64_t LIMIT_FACTOR = 4;
constexpr std::uint64_t LIMIT_FLOOR = 64 * MIB;
// Used when the program's size is not known: 512 MiB.
constexpr std::uint64_t LIMIT_UNKNOWN = 512 * MIB;

// Rounds up, so one byte shows as 1 MiB and 1048577 bytes as 2.
std::uint64_t mib_up(std::uint64_t bytes) {
    return bytes / MIB + (bytes % MIB != 0 ? 1 : 0);
}

// Gives nothing for a missing, empty or non-numeric header; the caller then counts on the full
// limit. Nineteen digits at most, since any such number fits 64 bits and the sum below cannot
// overflow.
std::optional<std::uint64_t> declared_length(const http::Headers& headers) {
    const auto v = http::find_header(headers, "Content-Length");
    if (!v || v->empty() || v->size() > 19)
        return std::nullopt;
    std::uint64_t n = 0;
    for (char c : *v) {
        if (c < '0' || c > '9')
            return std::nullopt;
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return n;
}

std::string too_large_text(std::uint64_t limit) {
    return fmt::format("файл обновления больше {} МиБ — скачивание остановлено", mib_up(limit));
}

// Room for the whole download before its first byte is written, so a full disk never holds a
// half-written file.
std::optional<std::string> no_room(const std::filesystem::path& dir, std::uint64_t needed) {
    // A failed query does not stop the download: a disk that is really full shows up as a write
    // error later.
    std::error_code ec;
    const auto space = std::filesystem::space(dir, ec);
    if (ec || space.available >= needed)
        return std::nullopt;
    // The need is rounded up and the free space down, so the message never promises more room than
    // there is.
    return fmt::format("на диске нет места для обновления: нужно {} МиБ, свободно {} МиБ ({})",
                       mib_up(needed), space.available / MIB, dir.string());
}

std::string join_url(const std::string& location, const char* name) {
    std::string base = location;
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    return base + "/" + name;
}

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

// The result points into the caller's text and must not outlive it.
std::string_view trim_ascii(std::string_view s) {
    while (!s.empty() && is_blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back()))
        s.remove_suffix(1);
    return s;
}

// timeout_secs bounds the whole request, while connecting gets at most 30 seconds of it: 4 gives 4
// and 4, 300 gives 300 and 30.
Result<http::Client, std::string> make_client(const UpdateSource& source, int timeout_secs) {
    http::ClientOptions options;
    options.timeout = std::chrono::seconds(timeout_secs);
    options.connect_timeout = std::chrono::seconds(std::min(timeout_secs, 30));
    options.ca_file = source.ca_file;
    auto client = http::Client::create(options);
    if (!client)
        return fail(client.error());
    return std::move(client).value();
}

std::string http_status_text(std::uint16_t status, const std::string& url) {
    return fmt::format("http: HTTP status {} for url ({})", http::status_with_reason(status), url);
}

// GET of a small text file under the location.
Result<std::string, std::string> get_text(const http::Client& client, const std::string& url) {
    http::Request request;
    request.url = url;
    auto reply = client.send(request);
    if (!reply)
        return fail("сеть: " + reply.error().description);
    // Checked before the body is used, so that the text of an error page is not taken for a
    // version or a digest.
    if (reply->status >= 400 && reply->status <= 599)
        return fail(http_status_text(reply->status, url));
    if (reply->body_error)
        return fail("чтение: " + *reply->body_error);
    return std::move(reply->body);
}

// Closes the descriptor on every way out of a scope; for a part file this also releases its lock.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0)
            ::close(fd);
    }
};

// Opens the file anew by its name and reads it to the end, so the digest is that of the stored
// bytes and not of what was passed to write.
Result<std::string, std::string> hash_file_on_disk(const std::filesystem::path& path) {
    Fd f;
    f.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (f.fd < 0)
        return fail("чтение: " + fileio::errno_text(errno));
    digest::Sha256 sha;
    std::string buf(PIECE, '\0');
    while (true) {
        const ssize_t n = ::read(f.fd, buf.data(), buf.size());
        if (n < 0) {
            // A read cut short by a signal is repeated and is no error.
            if (errno == EINTR)
                continue;
            return fail("чтение: " + fileio::errno_text(errno));
        }
        if (n == 0)
            break;
        sha.update(std::string_view(buf.data(), static_cast<std::size_t>(n)));
    }
    return digest::hex(sha.finish());
}

std::string mismatch_text(const std::string& expected, const std::string& actual) {
    return fmt::format(
        "Контрольная сумма скачанного файла не совпала (ожидалась {}, получена {}) — установка "
        "отменена, программа не изменена",
        expected, actual);
}

constexpr const char* PART_SUFFIX = ".part";
// A try is spent on a name already taken or on a file lost to a cleaner; each try draws a new
// name.
constexpr int CREATE_TRIES = 8;

// Shared by the creating and the cleaning side, so both mean the same files.
std::string part_prefix() {
    return fmt::format(".{}.", DOWNLOAD_FILE);
}

// ".kevrolin-client.update.<hex>.part", as download_update names its temporary files.
bool is_part_name(std::string_view name) {
    const std::string prefix = part_prefix();
    const std::string_view suffix = PART_SUFFIX;
    // The strict length comparison demands at least one character between prefix and suffix; it
    // also keeps the two from overlapping in a short name.
    if (name.size() <= prefix.size() + suffix.size() || name.substr(0, prefix.size()) != prefix ||
        name.substr(name.size() - suffix.size()) != suffix)
        return false;
    const std::string_view hex =
        name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    // Lower case only, as the {:016x} of download_update writes it; files named otherwise are left
    // alone.
    return std::all_of(hex.begin(), hex.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Device and inode together identify a file whatever its name, which shows whether a name still
// leads to the file that was opened.
bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A new temporary file, locked for as long as fd stays open. A cleaner may have taken the
// name between its creation and the lock (it saw no lock and removed the file): then the
// locked file is no longer the one under the name, and another name is tried.
Result<int, std::string> create_locked_part(const std::filesystem::path& path) {
    // O_EXCL refuses an existing name, so nobody else's file is written over. Until the download
    // is checked only the owner has access.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0700);
    if (fd < 0)
        return fail(fileio::errno_text(errno));
    int rc = 0;
    do {
        rc = ::flock(fd, LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    struct stat locked {};
    struct stat named {};
    if (rc != 0 || ::fstat(fd, &locked) != 0 || ::lstat(path.c_str(), &named) != 0 ||
        !same_file(locked, named)) {
        // Kept before close, which may change errno. A file that lost its name is reported as
        // ENOENT, and the caller tries the next name.
        const int err = rc != 0 ? errno : ENOENT;
        ::close(fd);
        return fail(fileio::errno_text(err));
    }
    return fd;
}

// Removes the temporary download unless it was handed on.
struct TempFile {
    // Set only after the file was created here, so an empty path means there is nothing to remove.
    std::filesystem::path path;
    bool keep = false;
    ~TempFile() {
        if (!keep && !path.empty())
            ::unlink(path.c_str());
    }
};

}  // namespace

// Removes leftover part files in the folder and gives their number. It is a best effort: an entry
// that cannot be examined, opened, locked or removed is skipped, and an unreadable folder gives 0.
// The name, the file type, the lock and the identity must all agree before a file is unlinked.
int remove_abandoned_downloads(const std::filesystem::path& base_dir) {
    const std::filesystem::path dir = base_dir.empty() ? std::filesystem::path(".") : base_dir;
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec);
    if (ec)
        return 0;
    int removed = 0;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        const std::filesystem::path path = it->path();
        if (!is_part_name(path.filename().string()))
            continue;
        // lstat looks at the entry itself, so a symbolic link with a fitting name is passed over,
        // as is anything else that is not a regular file.
        struct stat named {};
        if (::lstat(path.c_str(), &named) != 0 || !S_ISREG(named.st_mode))
            continue;
        Fd f;
        // O_NONBLOCK keeps the open from hanging if a pipe has taken the name since the lstat.
        f.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (f.fd < 0)
            continue;
        // A running download holds its lock: only a file nobody holds was abandoned.
        if (::flock(f.fd, LOCK_EX | LOCK_NB) != 0)
            continue;
        // The name may have passed to another file between the lstat and the open; then the lock
        // is on a different file than the one examined.
        struct stat held {};
        if (::fstat(f.fd, &held) != 0 || !same_file(held, named))
            continue;
        if (::unlink(path.c_str()) == 0)
            ++removed;
    }
    return removed;
}

// The most bytes a download may have, from the size of the present program: 10 MiB gives the floor
// of 64 MiB, 30 MiB gives 120, and an unknown or zero size gives 512.
std::uint64_t download_limit(std::optional<std::uint64_t> program_size) {
    if (!program_size || *program_size == 0)
        return LIMIT_UNKNOWN;
    if (*program_size > LIMIT_UNKNOWN)
        return *program_size * LIMIT_FACTOR;
    return std::max(LIMIT_FLOOR, *program_size * LIMIT_FACTOR);
}

// Trims and lowers the letters, so a digest file with capitals or a final newline still compares
// equal: " AB12\n" becomes "ab12".
std::string normalize_digest_text(std::string_view text) {
    std::string out(trim_ascii(text));
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Exactly 64 hex digits, the 32 bytes of a SHA-256, in either case.
bool is_sha256_hex(std::string_view text) {
    if (text.size() != 64)
        return false;
    for (char c : text) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex)
            return false;
    }
    return true;
}

Result<void, std::string> check_update_location(const std::string& location) {
    const auto origin = http::origin_of(location);
    if (origin) {
        if (origin->scheme == "https")
            return {};
        // The IPv6 loopback is taken with and without its brackets.
        const bool loopback = origin->host == "127.0.0.1" || origin->host == "localhost" ||
                              origin->host == "[::1]" || origin->host == "::1";
        if (origin->scheme == "http" && loopback)
            return {};
    }
    return fail(fmt::format("адрес обновлений должен начинаться с https:// ({})", location));
}

// A refusal given by the caller comes first and is passed on word for word; next an address still
// at its placeholder is rejected, with a text that names the folder.
Result<UpdateSource, std::string> update_source_of(const api::Config& config,
                                                   const std::optional<std::string>& refusal,
                                                   const std::filesystem::path& base_dir) {
    if (refusal)
        return fail(*refusal);
    if (api::is_placeholder_address(config.update_base))
        return fail(api::addresses_not_set_text(base_dir, config.update_base));
    UpdateSource source;
    source.location = config.update_base;
    source.ca_file = config.ca_file;
    return source;
}

// Compares for equality only, with no notion of newer or older: any nonempty text other than the
// current version is an Offer. Blanks around it do not count, so a final newline still gives Same.
VersionCheck classify_version(std::string_view body) {
    VersionCheck out;
    out.version = std::string(trim_ascii(body));
    if (out.version.empty()) {
        out.verdict = VersionVerdict::Empty;
    } else if (out.version == CURRENT_VERSION) {
        out.verdict = VersionVerdict::Same;
    } else {
        out.verdict = VersionVerdict::Offer;
    }
    return out;
}

// Gives the body as received; classify_version does the trimming. An automatic check waits 4
// seconds at most, any other 15.
Result<std::string, std::string> fetch_version_text(const UpdateSource& source, bool automatic) {
    if (auto ok = check_update_location(source.location); !ok)
        return fail(ok.error());
    auto client = make_client(source, automatic ? 4 : 15);
    if (!client)
        return fail(client.error());
    return get_text(*client, join_url(source.location, REMOTE_VERSION_FILE));
}

// Gives the path of the checked download, or the cause of the failure. The order matters: the data
// is synced, both digests are compared and the mode is set before the rename, so a file never gets
// the final name unchecked. On each earlier return the temporary file is removed and a previous
// download under the final name stays as it was.
Result<std::filesystem::path, std::string> download_update(const UpdateSource& source,
                                                           const std::filesystem::path& base_dir) {
    if (auto ok = check_update_location(source.location); !ok)
        return fail(ok.error());
    auto client = make_client(source, 300);
    if (!client)
        return fail(client.error());

    const std::filesystem::path dir = base_dir.empty() ? std::filesystem::path(".") : base_dir;
    // Done before this download creates its own file, which frees the space of dead ones before
    // the room is measured.
    remove_abandoned_downloads(dir);
    TempFile temp;
    Fd out;
    std::string create_error;
    for (int i = 0; i < CREATE_TRIES && out.fd < 0; ++i) {
        const std::filesystem::path path =
            dir / fmt::format("{}{:016x}{}", part_prefix(), digest::random_u64(), PART_SUFFIX);
        auto created = create_locked_part(path);
        if (!created) {
            create_error = created.error();
            continue;
        }
        out.fd = *created;
        // From here the destructor of temp removes the file unless keep is set.
        temp.path = path;
    }
    if (out.fd < 0)
        return fail(create_error);

    const std::string program_url = join_url(source.location, REMOTE_PROGRAM_FILE);
    digest::Sha256 sha;
    // The handlers put their own cause here before they stop the transfer. It is looked at before
    // the client's reply, so the user reads the real reason and not that of an aborted transfer.
    std::optional<std::string> failure;
    http::StreamHandlers handlers;
    // A max_bytes of zero means no limit was given, and the one for an unknown size applies.
    const std::uint64_t limit = source.max_bytes != 0 ? source.max_bytes : download_limit({});
    std::uint64_t received = 0;
    // Refuses by status, declared size and free space before a byte of the body is written.
    handlers.on_head = [&](std::uint16_t status, const http::Headers& headers) {
        if (status >= 400 && status <= 599) {
            failure = http_status_text(status, program_url);
            return false;
        }
        const auto declared = declared_length(headers);
        if (declared && *declared > limit) {
            failure = too_large_text(limit);
            return false;
        }
        // With no declared length there must be room for the largest download allowed.
        if (auto full = no_room(dir, declared.value_or(limit))) {
            failure = *full;
            return false;
        }
        return true;
    };
    handlers.on_data = [&](std::string_view chunk) {
        // Written as a subtraction because received never exceeds limit, so it cannot wrap, while
        // a sum might. With a limit of 100 and 90 received, a chunk of 10 passes and one of 11
        // stops the download.
        if (chunk.size() > limit - received) {
            failure = too_large_text(limit);
            return false;
        }
        received += chunk.size();
        // libcurl hands over at most its buffer size; cut anyway so no piece exceeds PIECE.
        while (!chunk.empty()) {
            const std::string_view piece = chunk.substr(0, PIECE);
            chunk.remove_prefix(piece.size());
            // The digest takes in the same pieces that are written, in the same order.
            sha.update(piece);
            if (!fileio::write_all(out.fd, piece)) {
                failure = "запись: " + fileio::errno_text(errno);
                return false;
            }
        }
        return true;
    };
    http::Request request;
    request.url = program_url;
    auto reply = client->send_streamed(request, handlers);
    if (failure)
        return fail(*failure);
    if (!reply)
        return fail("сеть: " + reply.error().description);
    if (reply->body_error)
        return fail("чтение: " + *reply->body_error);
    // The descriptor stays open up to the rename: it holds the lock that keeps the file from
    // being taken for an abandoned one.
    if (::fsync(out.fd) != 0)
        return fail("запись: " + fileio::errno_text(errno));
    const std::string streamed = digest::hex(sha.finish());

    auto digest_text = get_text(*client, join_url(source.location, REMOTE_DIGEST_FILE));
    if (!digest_text)
        return fail(digest_text.error());
    const std::string expected = normalize_digest_text(*digest_text);
    // Text that is no digest at all, such as a web page, ends as a mismatch too.
    if (!is_sha256_hex(expected) || expected != streamed)
        return fail(mismatch_text(expected, streamed));

    // What gets installed is what lies on disk, so that is what must match.
    auto on_disk = hash_file_on_disk(temp.path);
    if (!on_disk)
        return fail(on_disk.error());
    if (*on_disk != expected)
        return fail(mismatch_text(expected, *on_disk));

    // The new file takes the permission bits of the installed program, without setuid and the
    // like. If there is no such program it keeps the 0700 it was created with.
    struct stat program {};
    if (::stat((dir / PROGRAM_FILE).c_str(), &program) == 0 &&
        ::fchmod(out.fd, program.st_mode & 0777) != 0)
        return fail("запись: " + fileio::errno_text(errno));

    const std::filesystem::path final_path = dir / DOWNLOAD_FILE;
    std::error_code ec;
    // Both names are in one folder, so the rename is a single step that replaces an earlier
    // download.
    std::filesystem::rename(temp.path, final_path, ec);
    if (ec)
        return fail("запись: " + ec.message());
    // The temporary name no longer exists, so there is nothing left for temp to remove.
    temp.keep = true;
    return final_path;
}

// The script only moves and starts; checking was done before. `kill -0` sends no signal and merely
// asks whether the process exists. If the old program outlasts the limit, or ten moves fail a
// second apart, the script deletes itself and exits with 1 without starting anything.
std::string update_script_text() {
    return R"(#!/bin/sh
# Replaces the program with its verified download once the old program has ended, starts
# the new one and removes itself. Every path comes in as an argument.
#   $1 downloaded file   $2 program file   $3 process id of the old program
#   $4 seconds to wait for the old program (default 60)
new_file=$1
program=$2
old_pid=$3
limit=${4:-60}

waited=0
while kill -0 "$old_pid" 2>/dev/null; do
    if [ "$waited" -ge "$limit" ]; then
        rm -f -- "$0"
        exit 1
    fi
    sleep 1
    waited=$((waited + 1))
done

tries=0
until mv -f -- "$new_file" "$program" 2>/dev/null; do
    tries=$((tries + 1))
    if [ "$tries" -ge 10 ]; then
        rm -f -- "$0"
        exit 1
    fi
    sleep 1
done
"$program" </dev/null >/dev/null 2>&1 &
rm -f -- "$0"
exit 0
)";
}

// Puts the script into the program's folder, replacing one left from before. It needs no execute
// permission, since start_update_script passes it to /bin/sh as an argument.
Result<std::filesystem::path, std::string> write_update_script(
    const std::filesystem::path& base_dir) {
    const std::filesystem::path dir = base_dir.empty() ? std::filesystem::path(".") : base_dir;
    const std::filesystem::path path = dir / SCRIPT_FILE;
    if (auto st = fileio::write_file_atomic(path, update_script_text()); !st) {
        return fail(st.error().top());
    }
    return path;
}

// Starts the script and returns at once, without waiting for it. pid is the process the script
// waits for: it has to end within the script's default 60 seconds, or nothing is replaced. Success
// here means only that the shell was started.
Result<void, std::string> start_update_script(const std::filesystem::path& script,
                                              const std::filesystem::path& download,
                                              const std::filesystem::path& program, long pid) {
    std::error_code ec;
    // Absolute paths hold a slash, so the shell runs "$program" as that very file instead of
    // searching PATH for it.
    const std::string script_abs = std::filesystem::absolute(script, ec).string();
    const std::string download_abs = std::filesystem::absolute(download, ec).string();
    const std::string program_abs = std::filesystem::absolute(program, ec).string();
    if (ec)
        return fail(ec.message());
    const std::string pid_text = std::to_string(pid);

    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&actions);
    // A session of its own, so the script outlives the program and its terminal.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    // The three standard streams go to /dev/null, so the script does not depend on a terminal that
    // may be gone.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

    // The script's own path becomes $0, which it deletes at the end; the rest are $1 to $3. With
    // no $4 the waiting time is the default.
    const char* argv[] = {"/bin/sh",           script_abs.c_str(), download_abs.c_str(),
                          program_abs.c_str(), pid_text.c_str(),   nullptr};
    pid_t child = 0;
    const int rc =
        posix_spawn(&child, "/bin/sh", &actions, &attr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // posix_spawn returns the error number itself, so rc and not errno is turned into text.
    if (rc != 0)
        return fail(fileio::errno_text(rc));
    return {};
}

}  // namespace kev::ops::update
