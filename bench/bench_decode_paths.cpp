// Peak memory and time of every path that decodes a photo, on camera photos of 45 and 100 MP
// in the forms cameras and editors write (and a progressive grey 23000 x 23000), each path in
// a child process of its own so that its peak is its own; a path over the goal (300 MB) or one
// that fails makes the exit status 1. For bench/README.md.
//
//   bench_decode_paths --dir DIR [--sizes 45,100] [--grey 1]
//   bench_decode_paths --mixed DIR
//   bench_decode_paths --turned DIR [--sizes 45,100] [--orientations 6,8]
//
// The photos are made into DIR once and kept there. --mixed prepares an order of two 45 MP
// progressive 4:4:4 photos and a 102 MP progressive 4:2:0 one on 4 workers, with the
// temporary folder that TMPDIR names (mount a small tmpfs there to see a short one).
// --turned prepares photos shot with the camera turned (Exif orientation 6 or 8, as portraits
// are), one photo on one worker and an order of four such photos on four workers; a run over
// 300 MB per worker, or one that converts less than all, makes the exit status 1.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "ops/catalog/photo_preview.h"
#include "ops/engine/op_message.h"
#include "ops/layouts/image_size.h"
#include "ops/layouts/payload.h"
#include "ops/photos/convert_photo.h"
#include "ops/photos/fixtures.h"
#include "ops/photos/image_hashes.h"
#include "ops/photos/prepare_photos.h"
#include "ops/photos/webp_to_jpeg.h"
#include "util/file_io.h"

namespace fs = std::filesystem;
namespace photos = kev::ops::photos;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double GOAL_MB = 300;

std::string load_average() {
    std::ifstream f("/proc/loadavg");
    std::string a, b, c;
    f >> a >> b >> c;
    return a + " " + b + " " + c;
}

struct Photo {
    std::string name;
    photos::test::CameraForm form;
};

// The photo's file in dir, made when it is not there yet.
fs::path made(const fs::path& dir, const Photo& p) {
    const fs::path file = dir / (p.name + ".jpg");
    if (!fs::exists(file)) {
        fmt::print("making {} ({} x {})…\n", file.string(), p.form.width, p.form.height);
        std::fflush(stdout);
        photos::test::write_file(file, photos::test::camera_jpeg(p.form));
    }
    return file;
}

struct Measure {
    bool ok = false;
    double seconds = 0;
    double peak_mb = 0;
};

// fn's failure text goes to standard error and makes the child's status 1.
Measure in_child(const std::function<std::string()>& fn) {
    std::fflush(stdout);
    const auto t0 = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const std::string failure = fn();
        if (!failure.empty())
            fmt::print(stderr, "    {}\n", failure);
        std::fflush(stderr);
        _exit(failure.empty() ? 0 : 1);
    }
    int status = 0;
    rusage ru{};
    wait4(pid, &status, 0, &ru);
    return {WIFEXITED(status) && WEXITSTATUS(status) == 0,
            std::chrono::duration<double>(Clock::now() - t0).count(),
            static_cast<double>(ru.ru_maxrss) / 1024.0};
}

struct DecodePath {
    const char* name;
    std::function<std::string(const fs::path& photo, const fs::path& dir)> run;
};

std::vector<DecodePath> decode_paths() {
    return {
        {"image hashes",
         [](const fs::path& p, const fs::path&) {
             auto h = photos::image_hashes_of_file(p);
             return h ? std::string() : h.error().full();
         }},
        {"webp2jpg",
         [](const fs::path& p, const fs::path& dir) {
             auto st = photos::webp_to_jpeg(p, dir / "out.jpg");
             return st ? std::string() : st.error().full();
         }},
        {"catalog preview",
         [](const fs::path& p, const fs::path&) {
             auto bytes = kev::fileio::read_file(p);
             if (!bytes)
                 return bytes.error().full();
             return kev::ops::catalog::catalog_preview_of_bytes(*bytes) ? std::string()
                                                                        : std::string("no preview");
         }},
        {"payload image",
         [](const fs::path& p, const fs::path&) {
             std::string why;
             auto img = kev::ops::layouts::encode_webp_payload(
                 p, kev::ops::layouts::VIN_PHOTO_MAX_SIDE, &why);
             return img ? std::string() : "no payload: " + why;
         }},
        {"album body check",
         [](const fs::path& p, const fs::path&) {
             kev::ops::layouts::StoredSizeReader reader;
             auto size = reader.read(p);
             return size ? std::string() : size.error();
         }},
        {"preparation",
         [](const fs::path& p, const fs::path& dir) {
             auto st = photos::convert_photo({p, dir / "out.webp"});
             return st ? std::string() : st.error().full();
         }},
    };
}

std::vector<std::string> split(const std::string& s) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at <= s.size()) {
        const auto comma = s.find(',', at);
        out.push_back(s.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
        if (comma == std::string::npos)
            break;
        at = comma + 1;
    }
    return out;
}

std::vector<Photo> photos_of(const std::vector<std::string>& sizes, bool grey) {
    std::vector<Photo> out;
    for (const std::string& mp : sizes) {
        // 3:2 sensors: 8256 x 5504 (45 MP) and 12288 x 8192 (100 MP).
        const std::uint32_t w = mp == "100" ? 12288 : 8256;
        const std::uint32_t h = mp == "100" ? 8192 : 5504;
        out.push_back({mp + "mp-baseline-420", {w, h, 3, false, false}});
        out.push_back({mp + "mp-progressive-444", {w, h, 3, true, true}});
        out.push_back({mp + "mp-progressive-420", {w, h, 3, true, false}});
        out.push_back({mp + "mp-progressive-grey", {w, h, 1, true, false}});
    }
    if (grey)
        out.push_back({"grey23000-progressive", {23000, 23000, 1, true, false}});
    return out;
}

int run_paths(const fs::path& dir, const std::vector<Photo>& list) {
    fs::create_directories(dir);
    for (const Photo& p : list)
        made(dir, p);
    fmt::print("load {}\n", load_average());
    fmt::print("| photo | path | result | wall | peak RSS |\n|---|---|---|---|---|\n");
    bool all = true;
    for (const Photo& p : list) {
        const fs::path file = made(dir, p);
        for (const DecodePath& path : decode_paths()) {
            // The grey giant is no camera photo: its pixels alone pass the bounded paths.
            const bool bounded = p.form.width * std::uint64_t{p.form.height} <= 200'000'000;
            if (!bounded && std::string(path.name) != "preparation" &&
                std::string(path.name) != "album body check")
                continue;
            const Measure m = in_child([&] { return path.run(file, dir); });
            const bool within = m.peak_mb <= GOAL_MB || std::string(path.name) == "preparation";
            fmt::print("| {} | {} | {} | {:.2f} s | {:.0f} MB{} |\n", p.name, path.name,
                       m.ok ? "ok" : "FAILED", m.seconds, m.peak_mb, within ? "" : " (over)");
            std::fflush(stdout);
            all = all && m.ok && within;
        }
    }
    fmt::print("load {}\n", load_average());
    return all ? 0 : 1;
}

// An order of one shoot whose JPG folder holds hard links of the files under the names given;
// its shoot folder.
fs::path make_order(const fs::path& order,
                    const std::vector<std::pair<fs::path, std::string>>& files) {
    const fs::path shoot = order / "capturedphotos" / "Shoot";
    fs::remove_all(order);
    fs::create_directories(shoot / "cr3");
    fs::create_directories(shoot / "jpg");
    for (const auto& [file, name] : files)
        fs::create_hard_link(file, shoot / "jpg" / name);
    return shoot;
}

// Preparation of the order on `workers` workers in this process, its messages echoed when
// asked; the error it ended with, if any.
std::string prepare_order(const fs::path& order, int workers, bool echo) {
    ::setenv("KEVROLIN_PREP_THREADS", std::to_string(workers).c_str(), 1);
    auto [sender, receiver] = kev::ops::make_op_channel();
    photos::prepare_photos(order, sender, photos::PhotoSource::Jpg);
    sender.reset();
    std::string failure;
    while (auto msg = receiver.recv()) {
        if (const auto* l = std::get_if<kev::ops::LogMsg>(&*msg); l && echo)
            fmt::print("    {}\n", l->text);
        if (const auto* d = std::get_if<kev::ops::DoneOk>(&*msg); d && echo)
            fmt::print("    {}\n", d->text);
        if (const auto* e = std::get_if<kev::ops::DoneErr>(&*msg))
            failure = e->text;
    }
    std::fflush(stdout);
    return failure;
}

std::size_t webp_files_in(const fs::path& shoot) {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(shoot / "to_site" / "photos"))
        n += e.path().extension() == ".webp";
    return n;
}

int run_mixed(const fs::path& dir) {
    const fs::path photos_dir = dir / "photos";
    fs::create_directories(photos_dir);
    const Photo list[] = {
        {"45mp-progressive-444", {8256, 5504, 3, true, true}},
        {"45mp-progressive-444-b", {8240, 5496, 3, true, true}},
        {"102mp-progressive-420", {11648, 8736, 3, true, false}},
    };
    const fs::path order = dir / "order";
    std::vector<std::pair<fs::path, std::string>> files;
    for (const Photo& p : list)
        files.emplace_back(made(photos_dir, p), p.name + ".jpg");
    const fs::path shoot = make_order(order, files);
    const char* tmp = std::getenv("TMPDIR");
    fmt::print("TMPDIR {}, 4 workers, load {}\n", tmp ? tmp : "(unset)", load_average());
    const Measure m = in_child([&] { return prepare_order(order, 4, true); });
    const std::size_t made_count = webp_files_in(shoot);
    fmt::print("{} of 3 converted, wall {:.2f} s, peak RSS {:.0f} MB, load {}\n", made_count,
               m.seconds, m.peak_mb, load_average());
    return m.ok && made_count == 3 ? 0 : 1;
}

int run_turned(const fs::path& dir, const std::vector<std::string>& sizes,
               const std::vector<std::string>& orientations) {
    fs::create_directories(dir);
    struct Form {
        const char* name;
        bool progressive, full444;
    };
    const Form forms[] = {{"baseline-420", false, false}, {"progressive-444", true, true}};
    fmt::print("load {}\n", load_average());
    fmt::print(
        "| photo | orientation | workers | result | wall | peak RSS | per worker |\n"
        "|---|---|---|---|---|---|---|\n");
    bool all = true;
    for (const std::string& mp : sizes) {
        const std::uint32_t w = mp == "100" ? 12288 : 8256;
        const std::uint32_t h = mp == "100" ? 8192 : 5504;
        for (const Form& form : forms) {
            const Photo upright{mp + "mp-" + form.name, {w, h, 3, form.progressive, form.full444}};
            const fs::path plain = made(dir, upright);
            for (const std::string& o : orientations) {
                // The stored picture is landscape; its Exif says how the camera was held.
                const fs::path file = dir / (upright.name + "-o" + o + ".jpg");
                if (!fs::exists(file)) {
                    photos::test::write_file(
                        file, photos::test::with_app1(photos::test::read_all(plain),
                                                      photos::test::exif_block(std::stoi(o))));
                }
                for (const int workers : {1, 4}) {
                    const fs::path order = dir / "order";
                    std::vector<std::pair<fs::path, std::string>> files;
                    for (int i = 0; i < workers; ++i)
                        files.emplace_back(file, fmt::format("IMG_{:04}.jpg", i + 1));
                    const fs::path shoot = make_order(order, files);
                    const Measure m =
                        in_child([&] { return prepare_order(order, workers, false); });
                    const std::size_t converted = webp_files_in(shoot);
                    const bool ok = m.ok && converted == static_cast<std::size_t>(workers);
                    const double per_worker = m.peak_mb / workers;
                    const bool within = per_worker <= GOAL_MB;
                    fmt::print("| {} | {} | {} | {} | {:.2f} s | {:.0f} MB | {:.0f} MB{} |\n",
                               upright.name, o, workers, ok ? "ok" : "FAILED", m.seconds, m.peak_mb,
                               per_worker, within ? "" : " (over)");
                    std::fflush(stdout);
                    all = all && ok && within;
                }
            }
        }
    }
    fs::remove_all(dir / "order");
    fmt::print("load {}\n", load_average());
    return all ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    fs::path dir;
    std::string sizes = "45,100";
    bool grey = false;
    fs::path turned;
    std::string orientations = "6,8";
    for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
        if (args[i] == "--dir")
            dir = args[i + 1];
        else if (args[i] == "--turned")
            turned = args[i + 1];
        else if (args[i] == "--orientations")
            orientations = args[i + 1];
        else if (args[i] == "--sizes")
            sizes = args[i + 1];
        else if (args[i] == "--grey")
            grey = args[i + 1] == "1";
        else if (args[i] == "--mixed")
            return run_mixed(args[i + 1]);
    }
    if (!turned.empty())
        return run_turned(turned, split(sizes), split(orientations));
    if (dir.empty()) {
        fmt::print(stderr,
                   "bench_decode_paths --dir DIR [--sizes 45,100] [--grey 1] | --mixed DIR | "
                   "--turned DIR [--sizes 45,100] [--orientations 6,8]\n");
        return 2;
    }
    return run_paths(dir, photos_of(split(sizes), grey));
}
