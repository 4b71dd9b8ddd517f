// Figures of the layout jobs for bench/README.md:
//   1. a job whose done event carries 200 layout files of 2 MB each, streamed by the job
//      stand-in: the run (POST to Done) in a child process of its own, its peak memory, and
//      the time `cp` takes to write the same 200 files;
//   2. the album build's body over 1,000 selected photos (stored sizes and every mount.json);
//   3. a done event that repeats one tiny entry 100,000 times (and 10,000 times, the most one
//      event may hold) over an existing file of that name: the run and its peak memory;
//   4. alone, with --reply-mb: a job whose creation reply is that many MB of JSON.
//
//   bench_layout_jobs [--files N] [--file-mb M] [--photos P] [--rounds R] [--piece-kib K]
//                     [--repeats N] [--only-repeats 1] [--noise 1]
//   bench_layout_jobs --serve 1 [--files N] [--file-mb M]   (prints the two commands to time)
//   --noise 1: result files of bytes that do not pack, instead of layouts
//   bench_layout_jobs --reply-mb 65 [--rounds R] [--serve 1] (with --serve: the job run command)
//
// Photos are hard links of one photograph (mate-backgrounds), so they cost no disk space.
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "ops/engine/op_message.h"
#include "ops/layouts/builds.h"
#include "ops/layouts/job_runner.h"
#include "ops/layouts/subscriber_token.h"
#include "ops/photos/jpeg_codec.h"
#include "standin/job_hub.h"
#include "standin/standin.h"

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace kev;

namespace {

constexpr const char* KEY = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFG";
const char* PHOTO = "/usr/share/backgrounds/mate/abstract/Elephants_5640x3172.jpg";

double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// A layout file of the given size: Scribus-like XML whose numbers vary, so it packs about
// as well as real layouts do.
std::string layout_file(std::size_t bytes, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SCRIBUSUTF8NEW Version=\"1.5.8\">\n";
    while (out.size() < bytes) {
        out += fmt::format(
            "  <PAGEOBJECT XPOS=\"{:.4f}\" YPOS=\"{:.4f}\" OwnPage=\"{}\" ItemID=\"{}\" "
            "PTYPE=\"2\" "
            "WIDTH=\"{:.3f}\" HEIGHT=\"{:.3f}\" PFILE=\"fiolist/5A/IMG_{:04}.jpg\" "
            "LOCALSCX=\"{:.6f}\"/>\n",
            rng() % 100000 / 100.0, rng() % 100000 / 100.0, rng() % 40, rng(),
            rng() % 50000 / 100.0, rng() % 50000 / 100.0, rng() % 10000, rng() % 1000000 / 1e6);
    }
    out.resize(bytes);
    return out;
}

// A file of the given size that does not pack (as a JPEG would not): bytes of a generator.
std::string noise_file(std::size_t bytes, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::string out(bytes, '\0');
    for (auto& c : out)
        c = static_cast<char>(rng());
    return out;
}

// The peak resident memory of this process's own image. (getrusage's figure is not used: on
// Linux a spawned child's starts from its parent's, which holds the whole stream here.)
double peak_rss_mb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atof(line.c_str() + 6) / 1024.0;
    }
    return -1;
}

int spawn_and_wait(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The child: one job run against the stand-in at primary_base, into the order folder.
int run_child(const std::string& primary_base, const fs::path& order) {
    auto [sender, receiver] = ops::make_op_channel();
    const ops::layouts::JobServer server{primary_base, "https://bench.test/album",
                                         "https://bench.test/vin", KEY, "", std::nullopt};
    const auto start = Clock::now();
    ops::layouts::run_server_job(server, ops::layouts::JobKind::AlbumBuild, {{"job", "makealbums"}},
                                 order, sender, std::nullopt);
    const double took = seconds_since(start);
    sender.reset();
    bool ok = false;
    std::size_t logs = 0;
    while (auto m = receiver.recv()) {
        if (std::holds_alternative<ops::DoneOk>(*m))
            ok = true;
        if (std::holds_alternative<ops::DoneErr>(*m))
            fmt::print(stderr, "job failed: {}\n", std::get<ops::DoneErr>(*m).text);
        logs += std::holds_alternative<ops::LogMsg>(*m) ? 1 : 0;
    }
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    const double user = static_cast<double>(u.ru_utime.tv_sec) +
                        static_cast<double>(u.ru_utime.tv_usec) / 1e6;
    const double sys = static_cast<double>(u.ru_stime.tv_sec) +
                       static_cast<double>(u.ru_stime.tv_usec) / 1e6;
    fmt::print("child: {:.3f} s (processor time {:.3f} s user + {:.3f} s system), peak RSS {:.1f} "
               "MB, {} log lines\n",
               took, user, sys, peak_rss_mb(), logs);
    return ok ? 0 : 1;
}

void bench_result_files(const std::string& self, const fs::path& root, int files, int file_mb,
                        int piece_kib, int rounds, bool serve, bool noise) {
    fmt::print("== {} result files of {} MB in one done event\n", files, file_mb);
    const fs::path source = root / "source";
    fs::create_directories(source);
    std::map<std::string, std::string> contents;
    std::size_t raw = 0;
    for (int i = 0; i < files; ++i) {
        const std::string name = fmt::format("album_{:03}.sla", i);
        const auto seed = static_cast<std::uint32_t>(i);
        std::string text = noise ? noise_file(std::size_t(file_mb) << 20, seed)
                                 : layout_file(std::size_t(file_mb) << 20, seed);
        std::ofstream(source / name, std::ios::binary) << text;
        raw += text.size();
        contents.emplace(name, std::move(text));
    }
    const std::string event = "data: " + standin::done_event(contents).dump() + "\n\n";
    contents.clear();
    fmt::print("event: {:.1f} MB for {:.1f} MB of files\n", event.size() / 1048576.0,
               raw / 1048576.0);

    standin::Server primary;
    standin::JobHub hub(primary, KEY);
    standin::StreamScript script{standin::StreamStep::send(": ok\n\n")};
    const std::size_t piece = std::size_t(piece_kib) << 10;
    for (std::size_t at = 0; at < event.size(); at += piece)
        script.push_back(standin::StreamStep::send(event.substr(at, piece)));
    hub.streams({script});
    primary.start();

    // The stand-in's own share: the same stream fetched by curl into nothing.
    const std::string topic = "https://bench.test/album/17";
    const std::string fetch_url = ops::layouts::job_hub_url(primary.url() + "/api", topic);
    const std::string bearer =
        "Authorization: Bearer " + standin::expected_subscriber_token(topic, KEY);

    spawn_and_wait({"curl", "-s", "-o", "/dev/null", "-H", bearer, fetch_url});

    if (serve) {
        // For timing from outside, one whole process against another, until SIGINT or SIGTERM.
        const fs::path order = root / "order";
        const fs::path copy = root / "copy";
        fmt::print("job run: sh -c 'rm -rf {0} && exec {1} --child {2}/api {0}'\n", order.string(),
                   self, primary.url());
        fmt::print("cp:      sh -c 'rm -rf {0} && exec cp -r {1} {0}'\n", copy.string(),
                   source.string());
        // The stream alone, the stand-in's share of the job run.
        fmt::print("stream:  curl -s -o /dev/null -H '{}' '{}'\n", bearer, fetch_url);
        std::fflush(stdout);
        sigset_t stop;
        sigemptyset(&stop);
        sigaddset(&stop, SIGINT);
        sigaddset(&stop, SIGTERM);
        int sig = 0;
        sigwait(&stop, &sig);
        return;
    }

    std::vector<double> ours;
    std::vector<double> cp;
    std::vector<double> fetch;
    for (int round = 0; round < rounds; ++round) {
        const fs::path order = root / fmt::format("order{}", round);
        fs::create_directories(order);
        auto t = Clock::now();
        if (spawn_and_wait({self, "--child", primary.url() + "/api", order.string()}) != 0)
            fmt::print("round {}: the job run failed\n", round);
        ours.push_back(seconds_since(t));
        const fs::path copy = root / fmt::format("copy{}", round);
        t = Clock::now();
        spawn_and_wait({"cp", "-r", source.string(), copy.string()});
        cp.push_back(seconds_since(t));
        t = Clock::now();
        spawn_and_wait({"curl", "-s", "-o", "/dev/null", "-w",
                        "curl: first byte %{time_starttransfer} s, all %{time_total} s\n", "-H",
                        bearer, fetch_url});
        fetch.push_back(seconds_since(t));
        fs::remove_all(order);
        fs::remove_all(copy);
    }
    std::sort(ours.begin(), ours.end());
    std::sort(cp.begin(), cp.end());
    std::sort(fetch.begin(), fetch.end());
    fmt::print("job run (POST to Done, child process): median {:.3f} s (range {:.3f}–{:.3f})\n",
               ours[ours.size() / 2], ours.front(), ours.back());
    fmt::print("cp -r of the same files:               median {:.3f} s (range {:.3f}–{:.3f})\n",
               cp[cp.size() / 2], cp.front(), cp.back());
    fmt::print("the stream alone (curl into nothing):  median {:.3f} s (range {:.3f}–{:.3f})\n",
               fetch[fetch.size() / 2], fetch.front(), fetch.back());
    fmt::print("ratio {:.2f} (one file {} MB; the child's peak memory is printed above)\n",
               ours[ours.size() / 2] / cp[cp.size() / 2], file_mb);
}

// One done event repeating one tiny entry `repeats` times, over an existing file of that name.
void bench_repeated_entry(const std::string& self, const fs::path& root, int repeats, int rounds) {
    fmt::print("== one entry repeated {} times in one done event\n", repeats);
    std::string event = "data: {\"status\":\"done\",\"result\":{";
    const std::string member = "\"vin.sla\":\"" + standin::result_value("<SCRIBUSUTF8NEW/>") + "\"";
    for (int i = 0; i < repeats; ++i) {
        if (i > 0)
            event += ",";
        event += member;
    }
    event += "}}\n\n";
    fmt::print("event: {:.1f} MB\n", event.size() / 1048576.0);
    standin::Server primary;
    standin::JobHub hub(primary, KEY);
    standin::StreamScript script;
    for (std::size_t at = 0; at < event.size(); at += 64 << 10)
        script.push_back(standin::StreamStep::send(event.substr(at, 64 << 10)));
    hub.streams({script});
    primary.start();
    std::vector<double> times;
    for (int round = 0; round < rounds; ++round) {
        const fs::path order = root / fmt::format("repeat{}", round);
        fs::create_directories(order / "album" / "albumlayouts");
        std::ofstream(order / "album" / "albumlayouts" / "vin.sla") << "old";
        const auto t = Clock::now();
        const int rc = spawn_and_wait({self, "--child", primary.url() + "/api", order.string()});
        times.push_back(seconds_since(t));
        fmt::print("round {}: {}\n", round, rc == 0 ? "written" : "refused (text above)");
        fs::remove_all(order);
    }
    std::sort(times.begin(), times.end());
    fmt::print("{} repeats: median {:.3f} s (range {:.3f}–{:.3f})\n", repeats,
               times[times.size() / 2], times.front(), times.back());
}

// A job whose creation reply is reply_mb MB of JSON, many small members with the id at the end
// (as a server echoing a large body would send), and whose stream then says done at once.
void bench_large_reply(const std::string& self, const fs::path& root, int reply_mb, int rounds,
                       bool serve) {
    fmt::print("== a job reply of {} MB\n", reply_mb);
    const std::size_t size = static_cast<std::size_t>(reply_mb) * 1000 * 1000;
    std::string reply = "{\"files\":[";
    reply.reserve(size + 64);
    for (int i = 0; reply.size() < size; ++i)
        reply += fmt::format("{}{{\"name\":\"IMG_{:05}.jpg\",\"w\":3000,\"h\":2000}}", i ? "," : "",
                             i % 100000);
    reply += "],\"id\":17}";
    standin::Server primary;
    standin::JobHub hub(primary, KEY);
    hub.job_reply(standin::Reply::json(reply, 201));
    reply = std::string();
    hub.streams({{standin::StreamStep::event(standin::done_event({{"a.sla", "<a/>"}}))}});
    primary.start();
    const fs::path order = root / "reply-order";
    fs::create_directories(order);
    if (serve) {
        fmt::print("job run: {} --child {}/api {}\n", self, primary.url(), order.string());
        std::fflush(stdout);
        sigset_t stop;
        sigemptyset(&stop);
        sigaddset(&stop, SIGINT);
        sigaddset(&stop, SIGTERM);
        int sig = 0;
        sigwait(&stop, &sig);
        return;
    }
    for (int round = 0; round < rounds; ++round) {
        if (spawn_and_wait({self, "--child", primary.url() + "/api", order.string()}) != 0)
            fmt::print("round {}: the job run failed\n", round);
    }
}

void bench_album_body(const fs::path& root, int photos, int rounds) {
    fmt::print("== album body over {} photos\n", photos);
    const fs::path order = root / "album-order";
    const fs::path fiolist = order / "album" / "fiolist";
    fs::create_directories(order / "album" / "albumlayouts");
    std::ofstream(order / "album" / "albumlayouts" / "template.sla") << layout_file(1 << 20, 7);
    const bool have_photo = fs::exists(PHOTO);
    std::string small;
    if (!have_photo) {
        ops::photos::Image img{3000, 2000, 3, std::vector<std::uint8_t>(3000 * 2000 * 3, 90)};
        small = *ops::photos::encode_jpeg(img, 90, ops::photos::Chroma::Subsampled420);
    }
    for (int i = 0; i < photos; ++i) {
        const fs::path folder =
            fiolist / fmt::format("{}{}", 1 + i / 100, char('A' + (i / 25) % 4));
        if (!fs::exists(folder)) {
            fs::create_directories(folder);
            std::ofstream(folder / "mount.json")
                << layout_file(20000, static_cast<std::uint32_t>(i));
        }
        const fs::path photo = folder / fmt::format("IMG_{:04}.JPG", i);
        if (have_photo)
            fs::create_hard_link(PHOTO, photo);
        else
            std::ofstream(photo, std::ios::binary) << small;
    }
    std::vector<double> times;
    std::size_t entries = 0;
    for (int round = 0; round < rounds; ++round) {
        auto [sender, receiver] = ops::make_op_channel();
        const auto t = Clock::now();
        auto body = ops::layouts::album_job_body(order, sender);
        times.push_back(seconds_since(t));
        entries = body ? (*body)["files"].size() : 0;
    }
    std::sort(times.begin(), times.end());
    fmt::print("{} photos ({}), {} in the body: median {:.3f} s (range {:.3f}–{:.3f})\n", photos,
               have_photo ? "hard links of a 16 MB 5640 × 3172 JPEG" : "3000 × 2000 JPEGs", entries,
               times[times.size() / 2], times.front(), times.back());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--child")
        return run_child(argv[2], argv[3]);
    // The stand-in copies a subscription's script several times over before its first byte.
    // Memory it frees stays in this process (one arena, never trimmed) and one subscription is
    // made untimed first, so those copies reuse pages instead of faulting in fresh ones on a
    // busy host. (The job run is a process of its own and keeps the usual settings.)
    mallopt(M_ARENA_MAX, 1);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    int files = 200;
    int file_mb = 2;
    int photos = 1000;
    int rounds = 3;
    int piece_kib = 64;
    bool serve = false;
    int repeats = 100000;
    bool only_repeats = false;
    int reply_mb = 0;
    bool noise = false;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        const int v = std::atoi(argv[i + 1]);
        if (a == "--files")
            files = v;
        else if (a == "--file-mb")
            file_mb = v;
        else if (a == "--photos")
            photos = v;
        else if (a == "--rounds")
            rounds = v;
        else if (a == "--piece-kib")
            piece_kib = v;
        else if (a == "--serve")
            serve = v != 0;
        else if (a == "--repeats")
            repeats = v;
        else if (a == "--only-repeats")
            only_repeats = v != 0;
        else if (a == "--reply-mb")
            reply_mb = v;
        else if (a == "--noise")
            noise = v != 0;
    }
    if (serve) {  // the signals that end the serving are taken by sigwait, in every thread
        sigset_t stop;
        sigemptyset(&stop);
        sigaddset(&stop, SIGINT);
        sigaddset(&stop, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    }
    const fs::path root = fs::temp_directory_path() / fmt::format("kev-bench-jobs-{}", getpid());
    fs::create_directories(root);
    const std::string self = fs::canonical("/proc/self/exe").string();
    if (reply_mb > 0) {
        bench_large_reply(self, root, reply_mb, std::max(1, rounds), serve);
        fs::remove_all(root);
        return 0;
    }
    if (!only_repeats)
        bench_result_files(self, root, files, file_mb, std::max(1, piece_kib), std::max(1, rounds),
                           serve, noise);
    if (!serve && !only_repeats)
        bench_album_body(root, photos, std::max(1, rounds));
    if (!serve) {
        bench_repeated_entry(self, root, std::max(1, repeats), std::max(1, rounds));
        bench_repeated_entry(self, root, 10000, std::max(1, rounds));
    }
    fs::remove_all(root);
    return 0;
}
