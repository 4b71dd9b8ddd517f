#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <thread>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ops/update/update_core.h"
#include "standin/standin.h"
#include "support/temp_dir.h"
#include "util/digest.h"
#include "util/file_io.h"

namespace fs = std::filesystem;
using namespace kev::ops::update;
using kev::standin::Reply;
using kev::standin::Server;

namespace {

// Serves a program of 200013 bytes from construction on. The digest has no route until digest() is
// called, so a test that expects a download to succeed must call it first. Calling it again, or
// routing the program path again, changes the answer for later requests.
struct UpdateServer {
    Server server;
    std::string program = std::string(200000, 'x') + "program-bytes";
    UpdateServer() {
        server.start();
        server.route("GET", "/upd/kevrolin-client",
                     Reply::text(program, 200, "application/octet-stream"));
    }
    UpdateSource source() const { return {server.url() + "/upd", ""}; }
    void digest(const std::string& text, int status = 200) {
        server.route("GET", "/upd/kevrolin-client.sha256", Reply::text(text, status));
    }
};

}  // namespace

// Normalizing trims the blanks and lowers the case. The length check is exact, with 63 and 65
// digits both refused, and the last case has the right length but a letter that is not a hex
// digit.
TEST(UpdateDigest, NormalizesAndChecksLength) {
    EXPECT_EQ(normalize_digest_text("  ABCdef\r\n"), "abcdef");
    const std::string d64(64, 'a');
    EXPECT_TRUE(is_sha256_hex(d64));
    EXPECT_FALSE(is_sha256_hex(std::string(63, 'a')));
    EXPECT_FALSE(is_sha256_hex(std::string(65, 'a')));
    EXPECT_FALSE(is_sha256_hex(std::string(63, 'a') + "g"));
}

// The verdicts hold while 2.1.1 counts as the current version. The older 2.0.9 is offered just
// like the newer 2.2.0, since versions are compared for equality and not for order. A body of
// blanks gives Empty rather than an offer without a version.
TEST(UpdateVersion, OnlyEqualityMeansNoUpdate) {
    struct Case {
        const char* body;
        VersionVerdict verdict;
        const char* version;
    };
    const Case cases[] = {
        {"2.1.1", VersionVerdict::Same, "2.1.1"},  {"2.1.1\n", VersionVerdict::Same, "2.1.1"},
        {"", VersionVerdict::Empty, ""},           {" \r\n\t", VersionVerdict::Empty, ""},
        {"2.0.9", VersionVerdict::Offer, "2.0.9"}, {" 2.2.0 \n", VersionVerdict::Offer, "2.2.0"},
    };
    for (const auto& c : cases) {
        const VersionCheck check = classify_version(c.body);
        EXPECT_EQ(check.verdict, c.verdict) << c.body;
        EXPECT_EQ(check.version, c.version) << c.body;
    }
}

TEST(UpdateLocation, HttpsOrLoopbackOnly) {
    EXPECT_TRUE(check_update_location("https://vistrel.ru/kevrolin/update").ok());
    EXPECT_TRUE(check_update_location("http://127.0.0.1:8080/upd").ok());
    EXPECT_TRUE(check_update_location("http://localhost:1/upd").ok());
    EXPECT_FALSE(check_update_location("http://vistrel.ru/upd").ok());
    EXPECT_FALSE(check_update_location("ftp://127.0.0.1/upd").ok());
    EXPECT_FALSE(check_update_location("").ok());
}

TEST(UpdateFetch, VersionTextAndErrors) {
    Server server;
    server.start();
    server.route("GET", "/upd/version.txt", Reply::text("2.2.0\n"));
    auto ok = fetch_version_text({server.url() + "/upd", ""}, true);
    ASSERT_TRUE(ok.ok()) << ok.error();
    EXPECT_EQ(*ok, "2.2.0\n");

    // The start of the error tells the two failures apart: "http: " when the server answered with
    // a bad status, "сеть: " when no connection was made.
    server.route("GET", "/upd/version.txt", Reply::text("gone", 404));
    auto missing = fetch_version_text({server.url() + "/upd", ""}, false);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().rfind("http: ", 0), 0u) << missing.error();

    // The URL is taken while the server still runs, so that the last fetch asks the same port
    // after nothing listens there.
    const std::string url = server.url();
    server.stop();
    auto refused = fetch_version_text({url + "/upd", ""}, true);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().rfind("сеть: ", 0), 0u) << refused.error();
}

TEST(UpdateDownload, DigestInUpperCaseWithBlanksPasses) {
    UpdateServer upd;
    std::string digest = kev::digest::sha256_hex(upd.program);
    // The digest is computed in lower case and raised here. The cast to unsigned char is needed
    // because toupper is undefined for negative values.
    for (char& c : digest)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    upd.digest("  " + digest + " \r\n");
    const kev::testing::TempDir temp("kev-update-ok");
    const fs::path dir = temp.path();
    auto got = download_update(upd.source(), dir);
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(*got, dir / "kevrolin-client.update");
    auto bytes = kev::fileio::read_file(*got);
    ASSERT_TRUE(bytes.ok());
    EXPECT_EQ(*bytes, upd.program);
    // Only the final file is left: the temporary one was renamed.
    int files = 0;
    for (const auto& e : fs::directory_iterator(dir))
        files += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 1);
}

TEST(UpdateDownload, BadDigestsLeaveNothingAndKeepEarlierDownload) {
    UpdateServer upd;
    const std::string good = kev::digest::sha256_hex(upd.program);
    struct Case {
        std::string digest;
        int status;
        bool mismatch_text;
    };
    // A wrong digest of full length, one cut to 63 digits and an empty one all end as a mismatch
    // whose text quotes the digest as served. The last case carries the right digest under a 404:
    // the status alone fails the download, with an "http: " error.
    const Case cases[] = {
        {std::string(64, '0'), 200, true},
        {good.substr(0, 63), 200, true},
        {"", 200, true},
        {good, 404, false},
    };
    for (const auto& c : cases) {
        upd.digest(c.digest, c.status);
        const kev::testing::TempDir temp("kev-update-bad");
        const fs::path dir = temp.path();
        ASSERT_TRUE(kev::fileio::write_file_atomic(dir / "kevrolin-client.update", "older").ok());
        auto got = download_update(upd.source(), dir);
        ASSERT_FALSE(got.ok()) << c.digest;
        if (c.mismatch_text) {
            EXPECT_NE(got.error().find("Контрольная сумма скачанного файла не совпала (ожидалась " +
                                       c.digest + ", получена " + good + ")"),
                      std::string::npos)
                << got.error();
        } else {
            EXPECT_EQ(got.error().rfind("http: ", 0), 0u) << got.error();
        }
        // One regular file is the expected count, the earlier download written above; a second
        // would be a leftover of the failed one.
        int files = 0;
        for (const auto& e : fs::directory_iterator(dir))
            files += e.is_regular_file() ? 1 : 0;
        EXPECT_EQ(files, 1) << "temporary download left behind";
        EXPECT_EQ(kev::fileio::read_file(dir / "kevrolin-client.update").value_or(""), "older");
    }
}

// A server that never stops sending, or announces more than the limit or the disk can take,
// fills nothing: the download stops at once and an earlier one stays.
TEST(UpdateDownload, OversizedOrRoomlessDownloadsStopBeforeTheyFillTheDisk) {
    constexpr std::uint64_t MIB = std::uint64_t{1} << 20;
    UpdateServer upd;
    std::atomic<std::uint64_t> streamed{0};
    Reply endless;
    endless.content_type = "application/octet-stream";
    endless.stream = [&](kev::standin::StreamWriter& out) {
        const std::string zeros(65536, '\0');
        // Stops when the client hangs up, and at 64 MiB in any case, so a client that ignored its
        // limit would fail the test instead of running for ever.
        while (streamed.load() < 64 * MIB && out.write(zeros))
            streamed += zeros.size();
        return true;
    };
    struct Case {
        const char* what;
        bool stream;
        std::uint64_t max_bytes;
        std::string error_prefix;
    };
    // The second case streams nothing: its 200013 bytes are over the limit of 100000, which the
    // message rounds up to 1 MiB. In the third, 2^62 bytes divided by 2^20 gives the 4398046511104
    // MiB of the message, more than a disk can have free.
    const Case cases[] = {
        {"endless zeros", true, MIB, "файл обновления больше 1 МиБ — скачивание остановлено"},
        {"declared over the limit", false, 100000,
         "файл обновления больше 1 МиБ — скачивание остановлено"},
        {"no room for the limit", true, std::uint64_t{1} << 62,
         "на диске нет места для обновления: нужно 4398046511104 МиБ, свободно "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        streamed = 0;
        upd.server.route(
            "GET", "/upd/kevrolin-client",
            c.stream ? endless : Reply::text(upd.program, 200, "application/octet-stream"));
        upd.digest(kev::digest::sha256_hex(upd.program));
        const kev::testing::TempDir temp("kev-update-cap");
        const fs::path dir = temp.path();
        ASSERT_TRUE(kev::fileio::write_file_atomic(dir / "kevrolin-client.update", "older").ok());
        UpdateSource source = upd.source();
        source.max_bytes = c.max_bytes;
        auto got = download_update(source, dir);
        ASSERT_FALSE(got.ok());
        EXPECT_EQ(got.error().rfind(c.error_prefix, 0), 0u) << got.error();
        // The bound is well above the 1 MiB limit because the server also counts bytes that sit in
        // socket buffers and that the client never reads.
        EXPECT_LT(streamed.load(), 16 * MIB);
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir))
            names.push_back(e.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{"kevrolin-client.update"});
        EXPECT_EQ(kev::fileio::read_file(dir / "kevrolin-client.update").value_or(""), "older");
    }
    // With no known size the limit is 512 MiB. Otherwise these values fit four times the size with
    // a floor of 64 MiB: 3 MiB would give 12 and is raised to 64, while 100 MiB gives 400.
    EXPECT_EQ(download_limit(std::nullopt), 512 * MIB);
    EXPECT_EQ(download_limit(3 * MIB), 64 * MIB);
    EXPECT_EQ(download_limit(100 * MIB), 400 * MIB);
}

// The connection is made and the answer begins, then breaks off inside the body, so the error
// starts with "чтение: " and not "сеть: ". The part already received must not stay in the folder.
TEST(UpdateDownload, DroppedConnectionIsAReadError) {
    UpdateServer upd;
    Reply broken = Reply::text(upd.program, 200, "application/octet-stream");
    broken.fault = kev::standin::Fault::CloseMidBody;
    upd.server.route("GET", "/upd/kevrolin-client", broken);
    upd.digest(kev::digest::sha256_hex(upd.program));
    const kev::testing::TempDir temp("kev-update-drop");
    const fs::path dir = temp.path();
    auto got = download_update(upd.source(), dir);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().rfind("чтение: ", 0), 0u) << got.error();
    EXPECT_TRUE(fs::is_empty(dir));
}

TEST(UpdateDownload, PlainHttpToAnotherHostIsRefused) {
    const kev::testing::TempDir temp("kev-update-scheme");
    const fs::path dir = temp.path();
    // The .invalid domain is reserved and never resolves, so this names no real host.
    auto got = download_update({"http://example.invalid/upd", ""}, dir);
    ASSERT_FALSE(got.ok());
    EXPECT_TRUE(fs::is_empty(dir));
}

namespace {

std::vector<std::string> part_files(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        // The length is checked first: for a name shorter than five characters the unsigned
        // subtraction would wrap and substr would throw. A file named just ".part" is not counted.
        if (name.size() > 5 && name.substr(name.size() - 5) == ".part")
            names.push_back(name);
    }
    return names;
}

// Polls up to 500 times with 20 ms between, so it gives up after about ten seconds and returns
// false.
bool wait_until(const std::function<bool()>& done) {
    for (int i = 0; i < 500; ++i) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// A download in a child process, killed once it has written its first piece. Returns the name
// of the temporary file it left.
std::string kill_a_download(const UpdateSource& source, const fs::path& dir) {
    // Names already present are remembered, so that the leftover of an earlier kill is not taken
    // for the file of this download.
    const std::vector<std::string> before = part_files(dir);
    // Only the calling thread goes on in the child. It leaves through _exit, so neither the
    // remaining tests nor the parent's destructors run there a second time.
    const pid_t child = ::fork();
    if (child == 0) {
        (void)download_update(source, dir);
        ::_exit(0);
    }
    std::string left;
    // Waits for 65536 bytes, the first piece the endless stream sends, so the kill lands in the
    // middle of a download. The result is not checked here: on a timeout the name stays empty,
    // which the caller asserts on.
    wait_until([&] {
        for (const auto& p : part_files(dir)) {
            std::error_code ec;
            if (std::find(before.begin(), before.end(), p) == before.end() &&
                fs::file_size(dir / p, ec) >= 65536)
                left = p;
        }
        return !left.empty();
    });
    ::kill(child, SIGKILL);
    // Waiting for the child makes sure it has ended and its descriptors are closed, so a lock it
    // held on the temporary file is gone before the next download looks for leftovers.
    int status = 0;
    ::waitpid(child, &status, 0);
    return left;
}

}  // namespace

// Two downloads killed in a row, then a whole one: each removes what the killed one left, and
// the last installs with the mode of the program it replaces.
TEST(UpdateDownload, KilledDownloadsLeaveNothingForTheNextOne) {
    UpdateServer upd;
    upd.digest(kev::digest::sha256_hex(upd.program));
    Reply endless;
    endless.content_type = "application/octet-stream";
    endless.stream = [](kev::standin::StreamWriter& out) {
        if (!out.write(std::string(65536, 'x')))
            return false;
        // Trickles on until the killed client's connection is gone.
        while (out.write("x"))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return false;
    };
    upd.server.route("GET", "/upd/kevrolin-client", endless);
    const kev::testing::TempDir temp("kev-update-kill");
    const fs::path dir = temp.path();
    ASSERT_TRUE(kev::fileio::write_file_atomic(dir / "kevrolin-client", "old program").ok());
    // The new file is expected to take its mode from the installed program in the same folder, so
    // that program must exist with 0755 before the download that is checked at the end.
    fs::permissions(dir / "kevrolin-client", static_cast<fs::perms>(0755));

    const std::string first = kill_a_download(upd.source(), dir);
    ASSERT_FALSE(first.empty()) << "the killed download wrote nothing";
    const std::string second = kill_a_download(upd.source(), dir);
    ASSERT_FALSE(second.empty()) << "the killed download wrote nothing";
    // The second download took the first one's leftover away before it began.
    EXPECT_EQ(part_files(dir), std::vector<std::string>{second});

    // The endless answer is replaced by the whole program, whose digest has been served since the
    // start of the test.
    upd.server.route("GET", "/upd/kevrolin-client",
                     Reply::text(upd.program, 200, "application/octet-stream"));
    auto got = download_update(upd.source(), dir);
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_TRUE(part_files(dir).empty());
    EXPECT_EQ(kev::fileio::read_file(*got).value_or(""), upd.program);
    EXPECT_EQ(fs::status(*got).permissions() & fs::perms::mask, static_cast<fs::perms>(0755));
}

// Only abandoned temporary files go: one that a running download holds, and files of other
// names, stay.
TEST(UpdateDownload, CleanupKeepsHeldAndForeignFiles) {
    const kev::testing::TempDir temp("kev-update-clean");
    const fs::path dir = temp.path();
    const char* abandoned[] = {".kevrolin-client.update.0123456789abcdef.part",
                               ".kevrolin-client.update.fedcba9876543210.part"};
    // Near misses of the temporary name: the finished download, a middle part that is not hex, an
    // empty middle part, and a name without the leading dot.
    const char* foreign[] = {"kevrolin-client.update", ".kevrolin-client.update.zz.part",
                             ".kevrolin-client.update..part", "kevrolin-client.update.00.part"};
    for (const char* n : abandoned)
        ASSERT_TRUE(kev::fileio::write_file_atomic(dir / n, "half").ok());
    for (const char* n : foreign)
        ASSERT_TRUE(kev::fileio::write_file_atomic(dir / n, "other").ok());
    const std::string held = ".kevrolin-client.update.00000000000000aa.part";
    ASSERT_TRUE(kev::fileio::write_file_atomic(dir / held, "running").ok());
    // flock belongs to the open file description, not to the process. A second open of the same
    // file inside the cleanup therefore meets this lock, and one process can play both sides.
    const int fd = ::open((dir / held).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);

    EXPECT_EQ(remove_abandoned_downloads(dir), 2);
    for (const char* n : abandoned)
        EXPECT_FALSE(fs::exists(dir / n)) << n;
    for (const char* n : foreign)
        EXPECT_TRUE(fs::exists(dir / n)) << n;
    EXPECT_TRUE(fs::exists(dir / held));
    ::close(fd);
    // With the descriptor closed the lock is gone, and the file kept a moment ago now counts as
    // abandoned: the lock decides, not the name.
    EXPECT_EQ(remove_abandoned_downloads(dir), 1);
    EXPECT_FALSE(fs::exists(dir / held));
}
