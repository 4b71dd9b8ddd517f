// Sends an order of large frames through `kevrolin-client op retouch` to the stand-in
// retouching service on loopback, under /usr/bin/time -v for the client's peak memory, and
// copies the same bytes through three parallel curl uploads to the same stand-in.
//
//   bench_retouch_send [--frames 200] [--mib 8] [--rounds 2] [--keep <folder>]
//   bench_retouch_send --bookkeeping 1000,3000 [--rounds 3]
//   bench_retouch_send --beside-store 35 [--rounds 3]
//
// --bookkeeping sends orders of tiny frames of the listed sizes in alternating rounds and
// reports the client's CPU time (user + system) of each whole run and the medians.
// --beside-store sends one frame beside an empty pending store and beside one of that many MB
// of other orders' jobs, and reports the client's CPU time and peak memory of each.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "api/records.h"
#include "api/state_files.h"
#include "standin/retouch_service.h"
#include "standin/standin.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// The status is the raw waitpid value. It stays -1 when the spawn fails, which WIFEXITED does not
// take for a normal exit, so the reports print exit -1.
struct Child {
    int status = -1;
    std::string err;
};

// Runs argv in cwd; standard output is dropped, standard error is kept.
Child run(const std::vector<std::string>& args, const fs::path& cwd) {
    std::vector<char*> argv;
    for (const auto& a : args) {
        // The pointers refer into args, which must live until the spawn returns; the cast is there
        // because posix_spawn takes non-const char pointers.
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    // posix_spawn finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    const fs::path err_file = cwd / ".bench-stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    // File actions run in the order they were added, so both outputs are opened before the
    // directory changes and err_file is resolved against the parent's directory.
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    pid_t pid = 0;
    Child c;
    // posix_spawn does not search PATH, so argv[0] has to be a path to the program; the callers
    // pass absolute ones.
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        // Waiting first means the child has finished writing before its standard error is read
        // back.
        waitpid(pid, &c.status, 0);
    }
    posix_spawn_file_actions_destroy(&actions);
    std::ifstream in(err_file);
    std::ostringstream read;
    read << in.rdbuf();
    c.err = read.str();
    return c;
}

// Returns the rest of the line after the first occurrence of name, or "?" when there is none. The
// name must include its colon and space: "User time (seconds): " on a line ending in 0.42 gives
// "0.42".
std::string field(const std::string& text, const std::string& name) {
    const auto at = text.find(name);
    if (at == std::string::npos) {
        return "?";
    }
    const auto end = text.find('\n', at);
    // Without a closing newline end is npos, the length becomes huge and substr cuts it at the end
    // of the text.
    return text.substr(at + name.size(), end - at - name.size());
}

// A missing field becomes -1, which no real time or size can be, so it shows up in the printed
// figures instead of passing for zero.
double seconds_field(const std::string& text, const std::string& name) {
    const std::string v = field(text, name);
    return v == "?" ? -1.0 : std::stod(v);
}

// Takes a copy so that sorting leaves the caller's samples in round order. For an even count it
// picks the upper of the two middle values: 1, 2, 3, 4 gives 3, and with two rounds it is the
// larger one.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// Fills one body from a fixed seed and writes it out under each name with a few leading bytes
// changed, so random data is generated once, not per frame. bytes must be at least 4, as the first
// four are set directly.
void make_frames(const fs::path& jpg, int frames, std::size_t bytes) {
    fs::create_directories(jpg);
    std::mt19937_64 rng(42);
    std::string body(bytes, '\0');
    // Whole 8-byte words are filled; a remainder of up to seven bytes would stay zero.
    for (std::size_t i = 0; i + 8 <= bytes; i += 8) {
        const auto v = rng();
        std::memcpy(body.data() + i, &v, 8);
    }
    // The first three bytes are those a JPEG file starts with; what follows is noise, not a
    // picture.
    body[0] = '\xFF';
    body[1] = '\xD8';
    body[2] = '\xFF';
    for (int i = 0; i < frames; ++i) {
        body[3] = static_cast<char>(i);  // every frame differs
        std::ofstream(jpg / fmt::format("IMG_{:04}.jpg", i), std::ios::binary) << body;
    }
}

}  // namespace

// A pending store of about `bytes` holding only jobs of other orders, as the program writes it.
void write_other_orders_store(const fs::path& path, std::size_t bytes) {
    std::string text = "{\n  \"items\": {";
    // The size is checked before an entry is added, so the text ends slightly past the requested
    // size, by at most one entry and the closing braces.
    for (std::size_t i = 0; text.size() < bytes; ++i) {
        // Album ids cycle through 900 to 906 (i = 8 gives 901), so none of these jobs belongs to
        // the benchmark's own order, album 501. The comma goes before each entry but the first,
        // which keeps the JSON valid.
        text += fmt::format(
            "{}\n    \"{}/IMG_{:07}.jpg#{:016x}\": {{\n      \"album_id\": {},\n      \"bak\": "
            "\"/studio/orders/{}/album/jpg.bak/IMG_{:07}.jpg\",\n      \"dst\": "
            "\"/studio/orders/{}/album/jpg\",\n      \"folder_in_order\": \"album/jpg\",\n      "
            "\"name\": \"IMG_{:07}.jpg\"\n    }}",
            i == 0 ? "" : ",", 900 + i % 7, i, i, 900 + i % 7, 900 + i % 7, i, 900 + i % 7, i);
    }
    text += "\n  }\n}";
    std::ofstream(path, std::ios::binary) << text;
}

int main(int argc, char** argv) {
    int frames = 200;
    std::size_t mib = 8;
    int rounds = 2;
    std::vector<int> bookkeeping;
    int beside_store_mb = 0;
    // Options are read as name and value pairs: a last name without a value is ignored, and so is
    // a pair with an unknown name.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--beside-store") {
            beside_store_mb = std::stoi(argv[i + 1]);
        }
        if (a == "--bookkeeping") {
            std::string list = argv[i + 1];
            // For "1000,3000" the comma is at 4, so 1000 is stored and at moves to 5; then no
            // comma is found, the rest gives 3000 and at jumps to the size, ending the loop.
            for (std::size_t at = 0; at < list.size();) {
                const auto comma = list.find(',', at);
                bookkeeping.push_back(std::stoi(list.substr(at, comma - at)));
                at = comma == std::string::npos ? list.size() : comma + 1;
            }
        } else if (a == "--frames") {
            frames = std::stoi(argv[i + 1]);
        } else if (a == "--mib") {
            mib = std::stoul(argv[i + 1]);
        } else if (a == "--rounds") {
            rounds = std::stoi(argv[i + 1]);
        }
    }
    const fs::path exe = KEV_BENCH_CLIENT_EXE;
    char tmpl[] = "/tmp/kev-bench-retouch-XXXXXX";
    if (!mkdtemp(tmpl)) {
        return 1;
    }
    const fs::path base = tmpl;
    // Later runs start this copy with base as working directory, where the config and settings are
    // written too.
    fs::copy_file(exe, base / "kevrolin-client");

    kev::standin::ServiceStandin svc;
    kev::standin::RetouchService retouch;
    retouch.keep_bytes(false);
    retouch.set_default_script({"done"});
    std::mutex times_mutex;
    std::vector<Clock::time_point> submits;
    retouch.server.on_request([&](const kev::standin::RecordedRequest& r) {
        if (r.path == "/retouch/submit") {
            std::lock_guard<std::mutex> guard(times_mutex);
            submits.push_back(Clock::now());
        }
    });
    svc.write_config(base, {{"retouch_base", retouch.base()}});
    svc.site.route("POST", "/api/login", kev::standin::Reply::json(R"({"token":"bench"})"));
    run({(base / "kevrolin-client").string(), "login", "bench", "bench"}, base);

    kev::api::Album album;
    album.id = 501;
    album.title = "bench";
    const fs::path order = base / "order";
    (void)kev::api::write_album_info(order, album);
    // Makes the order folder the active one, so the retouch command needs no folder argument.
    kev::api::settings_set(base, "active_dir", order.string());
    const fs::path jpg = order / "album" / "jpg";
    const fs::path bak = order / "album" / "jpg.bak";
    if (beside_store_mb > 0) {
        // A one-frame run beside an empty store and beside a store of other orders' jobs,
        // alternating; the client's CPU time and peak memory of each.
        std::map<std::string, std::vector<double>> cpu;
        std::map<std::string, std::vector<double>> rss;
        for (int round = 1; round <= rounds; ++round) {
            // The single store of earlier versions is split into the orders' stores by the
            // first run beside it; the run after that finds them split.
            for (const int kind : {0, 1, 2}) {
                std::error_code ec;
                // The previous run's frames and backups go first, so that each run has exactly one
                // fresh frame to send.
                fs::remove_all(jpg, ec);
                fs::remove_all(bak, ec);
                fs::remove(base / "retouch_pending.json", ec);
                fs::remove(base / "retouch_pending.json.log", ec);
                // The order's own store goes in all three cases, so no job of an earlier run is
                // picked up again.
                fs::remove_all(base / "retouch_pending.d" / std::to_string(album.id), ec);
                // Case 2 keeps the other orders' stores that case 1 has just left behind, so the
                // cases must run in the order 0, 1, 2. The other two start without any.
                if (kind != 2) {
                    fs::remove_all(base / "retouch_pending.d", ec);
                }
                make_frames(jpg, 1, 64);
                if (kind == 1) {
                    // Widened before the shift so that large sizes do not overflow int; 35 becomes
                    // 36,700,160 bytes.
                    write_other_orders_store(base / "retouch_pending.json",
                                             static_cast<std::size_t>(beside_store_mb) << 20);
                }
                // The label is also the key of both maps, so it must be the same in each round for
                // the medians to gather all samples of a case.
                const std::string what =
                    kind == 0 ? std::string("empty store")
                    : kind == 1
                        ? fmt::format("{} MB single store (first use: split)", beside_store_mb)
                        : fmt::format("{} MB of other orders' stores", beside_store_mb);
                const auto client = run(
                    {"/usr/bin/time", "-v", (base / "kevrolin-client").string(), "op", "retouch"},
                    base);
                const double user = seconds_field(client.err, "User time (seconds): ");
                const double sys = seconds_field(client.err, "System time (seconds): ");
                const double kb = seconds_field(client.err, "Maximum resident set size (kbytes): ");
                cpu[what].push_back(user + sys);
                // time reports kilobytes; dividing by 1024 gives the figure printed as MB.
                rss[what].push_back(kb / 1024.0);
                fmt::print(
                    "round {}: one frame beside {}, exit {}, client CPU {:.2f} s, peak {:.0f} MB\n",
                    round, what, WIFEXITED(client.status) ? WEXITSTATUS(client.status) : -1,
                    user + sys, kb / 1024.0);
                std::fflush(stdout);
            }
        }
        for (const auto& [what, v] : cpu) {
            fmt::print("median beside {}: CPU {:.2f} s, peak {:.0f} MB\n", what, median(v),
                       median(rss[what]));
        }
        std::error_code ec;
        fs::remove_all(base, ec);
        return 0;
    }
    if (!bookkeeping.empty()) {
        std::map<int, std::vector<double>> cpu;
        for (int round = 1; round <= rounds; ++round) {
            for (const int n : bookkeeping) {
                std::error_code ec;
                fs::remove_all(jpg, ec);
                fs::remove_all(bak, ec);
                // Frames of 64 bytes keep the cost of moving data small, so the CPU time mostly
                // reflects the work per frame. They are written before the clock starts.
                make_frames(jpg, n, 64);
                const auto start = Clock::now();
                const auto client = run(
                    {"/usr/bin/time", "-v", (base / "kevrolin-client").string(), "op", "retouch"},
                    base);
                const double wall = std::chrono::duration<double>(Clock::now() - start).count();
                const double user = seconds_field(client.err, "User time (seconds): ");
                const double sys = seconds_field(client.err, "System time (seconds): ");
                // Samples are keyed by frame count, so a size listed twice adds to one median.
                cpu[n].push_back(user + sys);
                fmt::print(
                    "round {}: {} frames, exit {}, client CPU {:.2f} s (user {:.2f}, "
                    "system {:.2f}), whole run {:.1f} s\n",
                    round, n, WIFEXITED(client.status) ? WEXITSTATUS(client.status) : -1,
                    user + sys, user, sys, wall);
                std::fflush(stdout);
            }
        }
        for (const auto& [n, v] : cpu) {
            fmt::print("median client CPU, {} frames: {:.2f} s\n", n, median(v));
        }
        // The map is sorted by frame count, so this compares the largest order with the smallest.
        // For 1000 and 3000 frames, a ratio near 3 means linear growth and one near 9 quadratic.
        if (cpu.size() >= 2) {
            const double first = median(cpu.begin()->second);
            const double last = median(cpu.rbegin()->second);
            fmt::print("ratio {} / {} frames: {:.2f}\n", cpu.rbegin()->first, cpu.begin()->first,
                       first > 0 ? last / first : 0.0);
        }
        std::error_code ec;
        fs::remove_all(base, ec);
        return 0;
    }
    make_frames(jpg, frames, mib * 1024 * 1024);
    // One MiB is 1.048576 MB, so the default 200 frames of 8 MiB print as 1678 MB.
    const double total_mb = static_cast<double>(frames) * static_cast<double>(mib) * 1.048576;
    fmt::print("{} frames × {} MiB ({:.0f} MB), loopback stand-in\n", frames, mib, total_mb);

    for (int round = 1; round <= rounds; ++round) {
        if (fs::exists(bak)) {  // the originals of the previous round go back
            fs::remove_all(jpg);
            fs::rename(bak, jpg);
        }
        {
            std::lock_guard<std::mutex> guard(times_mutex);
            // Besides the last round's client submits, this drops those of its curl uploads, which
            // go to the same path and would otherwise be counted.
            submits.clear();
        }
        const auto start = Clock::now();
        const auto client = run(
            {"/usr/bin/time", "-v", (base / "kevrolin-client").string(), "op", "retouch"}, base);
        const auto end = Clock::now();
        // Starting from the start time gives a send time of 0 when no submit was noted.
        Clock::time_point last_submit = start;
        {
            std::lock_guard<std::mutex> guard(times_mutex);
            for (auto t : submits) {
                last_submit = std::max(last_submit, t);
            }
        }
        const double send_s = std::chrono::duration<double>(last_submit - start).count();
        const double all_s = std::chrono::duration<double>(end - start).count();
        const std::string rss = field(client.err, "Maximum resident set size (kbytes): ");
        // The backup folder is taken as the sign that the client did its work. Without it there is
        // nothing for curl to upload, so the client's error output is shown and the benchmark
        // stops.
        if (!fs::exists(bak)) {
            fmt::print("the client sent nothing:\n{}\n", client.err);
            return 1;
        }

        // The same bytes as ten-frame packets, three curl processes taking them in turn.
        std::vector<fs::path> files;
        for (const auto& e : fs::directory_iterator(bak)) {
            files.push_back(e.path());
        }
        // Directory order is unspecified; sorting makes the packets the same in each round.
        std::sort(files.begin(), files.end());
        std::atomic<std::size_t> next{0};
        const auto curl_start = Clock::now();
        std::vector<std::thread> workers;
        for (int w = 0; w < 3; ++w) {
            workers.emplace_back([&] {
                for (;;) {
                    // Each worker claims the next packet number atomically, so no packet is sent
                    // twice. With 25 files, packets 0, 1 and 2 hold 10, 10 and 5 frames, and
                    // number 3 ends the worker, as 30 is past the end.
                    const std::size_t p = next.fetch_add(1);
                    if (p * 10 >= files.size()) {
                        return;
                    }
                    std::vector<std::string> args = {"/usr/bin/curl",
                                                     "-s",
                                                     "-o",
                                                     "/dev/null",
                                                     "-H",
                                                     "Authorization: Bearer bench",
                                                     "-F",
                                                     "meta={}"};
                    for (std::size_t i = p * 10; i < std::min(files.size(), p * 10 + 10); ++i) {
                        args.push_back("-F");
                        args.push_back("file[]=@" + files[i].string());
                    }
                    args.push_back(retouch.base() + "/retouch/submit");
                    run(args, base);
                }
            });
        }
        for (auto& t : workers) {
            // The workers use next, files and args from this scope by reference or through it, so
            // they must be joined before it ends, and the curl time is complete only then.
            t.join();
        }
        const double curl_s = std::chrono::duration<double>(Clock::now() - curl_start).count();
        // A ratio above 1 means the client took longer to get its last submit in than the three
        // curl workers needed for their whole upload.
        fmt::print(
            "round {}: client exit {}, send {:.2f} s (whole run {:.2f} s), peak RSS {} kB; "
            "3 × curl {:.2f} s; send / curl = {:.2f}\n",
            round, WIFEXITED(client.status) ? WEXITSTATUS(client.status) : -1, send_s, all_s, rss,
            curl_s, send_s / curl_s);
        std::fflush(stdout);
    }
    std::error_code ec;
    fs::remove_all(base, ec);
    return 0;
}
