// catalog-restore and catalog-sync of the real program, as whole processes, against a stand-in
// site on 127.0.0.1 whose getcat reply lists cities × 20 schools × 30 teachers × 3 photos, all
// present on disk (nothing to download, nothing to push), side by side with curl fetching the
// same reply and a plain parse of it into the JSON library's document. Rounds alternate the
// four runs; medians of wall time and peak RSS are printed, then the file-status calls of one
// restore and one sync (strace). Run by hand:
//   build/dev/bench/bench_catalog_restore [cities] [rounds] [keep-folder] [--serve]
// With --serve it only makes the folder, serves the reply and waits for a line on its input, so
// that a run of {keep-folder}/kevrolin-client can be profiled by hand.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api/state_files.h"
#include "catalog_reply.h"
#include "ops/photos/webp_codec.h"
#include "standin/standin.h"

namespace fs = std::filesystem;

namespace {

using kev::bench::PHOTOS;
using kev::bench::SCHOOLS;
using kev::bench::TEACHERS;

// A small picture that decodes, so the first pull records its fingerprints.
std::string small_webp() {
    kev::ops::photos::Image img{16, 12, 3, std::vector<std::uint8_t>(16 * 12 * 3)};
    for (std::size_t i = 0; i < img.pixels.size(); ++i)
        img.pixels[i] = static_cast<std::uint8_t>(i * 7);
    return kev::ops::photos::encode_webp_rgb(img, 80).value();
}

void make_tree(const fs::path& root, int cities) {
    const std::string webp = small_webp();
    std::uint64_t photo = 1;
    for (int c = 0; c < cities; ++c) {
        for (int s = 0; s < SCHOOLS; ++s) {
            for (int t = 0; t < TEACHERS; ++t) {
                const fs::path folder = root / fmt::format("Город {}", c) /
                                        fmt::format("Школа №{}", s) /
                                        fmt::format("Учитель {} Имя Отчество", t);
                fs::create_directories(folder);
                for (int p = 0; p < PHOTOS; ++p, ++photo)
                    std::ofstream(folder / fmt::format("{}.webp", photo), std::ios::binary) << webp;
            }
        }
    }
}

struct Run {
    double seconds = 0;
    long max_rss_kb = 0;
    int status = 0;
};

Run run_process(const std::vector<std::string>& args, const fs::path& out_file) {
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::fflush(stdout);  // the child must not print what waits in the buffer again
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        std::FILE* out = std::freopen(out_file.c_str(), "w", stdout);
        std::FILE* err = std::freopen((out_file.string() + ".err").c_str(), "w", stderr);
        (void)out;
        (void)err;
        execv(argv[0], argv.data());
        _exit(127);
    }
    Run r;
    rusage usage{};
    wait4(pid, &r.status, 0, &usage);
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.max_rss_kb = usage.ru_maxrss;
    return r;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

int plain_parse(const char* file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream read;
    read << in.rdbuf();
    const std::string text = read.str();
    const nlohmann::json doc = nlohmann::json::parse(text);
    std::printf("%zu\n", doc["cities"].size());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--parse")
        return plain_parse(argv[2]);
    const int cities = argc > 1 ? std::atoi(argv[1]) : 50;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    const bool keep = argc > 3;
    const bool serve = argc > 4 && std::string(argv[4]) == "--serve";
    const fs::path base =
        keep ? fs::path(argv[3])
             : fs::temp_directory_path() / fmt::format("kev-bench-restore-{}", getpid());
    const fs::path root = base / fmt::format("cat-{}", cities);
    const fs::path made = base / fmt::format("cat-{}.made", cities);
    fs::create_directories(base);

    const std::string reply = kev::bench::catalog_reply_text(cities);
    const fs::path reply_file = base / "getcat.json";
    std::ofstream(reply_file, std::ios::binary) << reply;

    kev::standin::ServiceStandin svc;
    svc.site.route("GET", "/api/getcat", kev::standin::Reply::json(reply));
    svc.site.route("POST", "/api/login", kev::standin::Reply::json(R"({"token":"tok-1"})"));
    const nlohmann::json quota = {{"teachers", {{"limit", 1000000}, {"used", 0}}},
                                  {"cat_photos", {{"limit", 1000000}, {"used", 0}}}};
    svc.site.route("GET", "/api/lr/status",
                   kev::standin::Reply::json(nlohmann::json{{"quota", quota}}.dump()));
    svc.write_config(base);

    const fs::path exe = base / "kevrolin-client";
    fs::remove(exe);
    fs::copy_file(KEV_BENCH_CLIENT_EXE, exe);
    const fs::path out = base / "out.txt";
    if (run_process({exe.string(), "login", "studio", "secret"}, out).status != 0)
        return std::fprintf(stderr, "login failed\n"), 1;
    kev::api::settings_set(base, "cat_sotr_path", root.string());

    if (!keep || !fs::exists(made)) {
        std::printf("making %d × %d × %d × %d photo files under %s …\n", cities, SCHOOLS, TEACHERS,
                    PHOTOS, root.c_str());
        fs::remove_all(root);
        make_tree(root, cities);
        std::ofstream(made) << "";
    }
    // The first restore records every photo and its fingerprints; the runs measured after it
    // find everything in place, as a studio's repeated restore or sync would.
    const Run first = run_process({exe.string(), "catalog-restore"}, out);
    std::printf("reply %.1f MB; first restore %.2f s (status %d)\n", reply.size() / 1e6,
                first.seconds, first.status);
    ::sync();
    if (serve) {
        std::printf("serving; run %s catalog-restore or catalog-sync, then press Enter\n",
                    exe.c_str());
        std::fflush(stdout);
        std::string line;
        std::getline(std::cin, line);
        return 0;
    }

    const std::string url = svc.site.url() + "/api/getcat";
    const std::string self = fs::canonical("/proc/self/exe").string();
    std::vector<double> curl_s, parse_s, restore_s, sync_s, parse_rss, restore_rss, sync_rss;
    for (int r = 0; r < rounds; ++r) {
        const Run c = run_process({"/usr/bin/curl", "-s", "-o", "/dev/null", url}, out);
        const Run p = run_process({self, "--parse", reply_file.string()}, out);
        const Run rs = run_process({exe.string(), "catalog-restore"}, out);
        const Run sy = run_process({exe.string(), "catalog-sync"}, out);
        if (c.status || p.status || rs.status || sy.status) {
            std::fprintf(stderr, "a run failed: %d %d %d %d\n", c.status, p.status, rs.status,
                         sy.status);
            return 1;
        }
        curl_s.push_back(c.seconds);
        parse_s.push_back(p.seconds);
        restore_s.push_back(rs.seconds);
        sync_s.push_back(sy.seconds);
        parse_rss.push_back(p.max_rss_kb / 1024.0);
        restore_rss.push_back(rs.max_rss_kb / 1024.0);
        sync_rss.push_back(sy.max_rss_kb / 1024.0);
    }
    const double floor = median(curl_s) + median(parse_s);
    std::printf("medians of %d rounds (wall s, peak RSS MB)\n", rounds);
    std::printf("curl fetch        %.3f\n", median(curl_s));
    std::printf("plain parse       %.3f  %.0f\n", median(parse_s), median(parse_rss));
    std::printf("catalog-restore   %.3f  %.0f\n", median(restore_s), median(restore_rss));
    std::printf("catalog-sync      %.3f  %.0f\n", median(sync_s), median(sync_rss));
    std::printf("restore / (curl + parse) = %.2f (goal <= 1.5)\n", median(restore_s) / floor);
    std::printf("restore peak RSS / reply = %.2f (goal <= 4)\n",
                median(restore_rss) * 1024 * 1024 / double(reply.size()));
    std::printf("sync / restore = %.2f (goal <= 1.5)\n", median(sync_s) / median(restore_s));

    for (const char* command : {"catalog-restore", "catalog-sync"}) {
        const fs::path counts = base / fmt::format("strace-{}.txt", command);
        run_process(
            {"/usr/bin/strace", "-f", "-c", "-o", counts.string(), "-e",
             "trace=stat,lstat,newfstatat,statx,fstat,access,openat", exe.string(), command},
            out);
        std::printf("system calls of one %s (%d photos):\n", command,
                    cities * SCHOOLS * TEACHERS * PHOTOS);
        std::ifstream in(counts);
        for (std::string line; std::getline(in, line);)
            std::printf("  %s\n", line.c_str());
    }
    if (!keep)
        fs::remove_all(base);
    return 0;
}
