// Runs photo preparation on real photographs and prints the figures of bench/README.md:
// per-photo wall time on 1 and 4 threads, peak memory, the machine's floor (a bare JPEG
// decode plus a bare WebP encode of the fitted result) and the same job done by
// `vips thumbnail` and ImageMagick `convert`, as ratios.
//
//   bench_prepare [--copies N] [--rounds R] [photo.jpg …]
//   bench_prepare --order <order folder> [--raw]
//   bench_prepare --distinct <folder of .jpg photos> [rounds]
//   bench_prepare --large [rounds]
//
// Without photos it uses the largest photograph of the mate-backgrounds package. With
// --order it runs the preparation once on that order folder as the desktop would (thread
// count from KEVROLIN_PREP_THREADS), prints its messages and the time and peak memory.
// With --large it prepares one 102 MP 4:4:4 photo (11648 × 8736) stored as baseline and as
// progressive, in alternation, and compares the two WebPs.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
// clang-format off
#include <jpeglib.h>
// clang-format on

#include "bench_harness.h"
#include "ops/engine/op_message.h"
#include "ops/photos/convert_photo.h"
#include "ops/photos/jpeg_codec.h"
#include "ops/photos/lanczos.h"
#include "ops/photos/prepare_photos.h"
#include "ops/photos/webp_codec.h"
#include "ops/photos/webp_to_jpeg.h"

using namespace kev::ops::photos;
using namespace kev::bench;

namespace {

const char* DEFAULT_PHOTO = "/usr/share/backgrounds/mate/abstract/Elephants_5640x3172.jpg";
const char* DEFAULT_WEBP = "/usr/share/backgrounds/gnome/pixels-l.webp";

std::string noise(std::size_t n, std::uint32_t seed) {
    std::string s(n, '\0');
    std::mt19937 rng(seed);
    for (auto& c : s)
        c = static_cast<char>(rng() % 0xFF);
    return s;
}

// The JPEG without its APPn segments: an Exif thumbnail inside a preview would end the
// preview's byte run early, which camera previews do not do.
std::string strip_app_segments(const std::string& j) {
    std::string out = j.substr(0, 2);
    std::size_t n = 2;
    while (n + 4 <= j.size() && static_cast<unsigned char>(j[n]) == 0xFF) {
        const unsigned marker = static_cast<unsigned char>(j[n + 1]);
        if (marker == 0xDA)
            break;
        const std::size_t len = (std::size_t(static_cast<unsigned char>(j[n + 2])) << 8) |
                                static_cast<unsigned char>(j[n + 3]);
        if (marker < 0xE1 || marker > 0xEF)
            out.append(j, n, len + 2);
        n += len + 2;
    }
    out.append(j, n, std::string::npos);
    return out;
}

struct Set {
    std::string name;
    fs::path order;
    PhotoSource source;
    std::vector<fs::path> files;
    std::uint32_t width = 0, height = 0;
};

// One order folder holding `copies` copies of a photo (as JPG, or wrapped as a RAW file).
Set make_set(const fs::path& root, const std::string& name, const std::string& jpeg, int copies,
             bool raw) {
    Set s{name, root / name, raw ? PhotoSource::Raw : PhotoSource::Jpg, {}};
    const auto size = read_jpeg_size(span_of(jpeg));
    s.width = size ? size->width : 0;
    s.height = size ? size->height : 0;
    const fs::path shoot = s.order / "capturedphotos" / "Shoot";
    fs::create_directories(shoot / "cr3");
    std::string body = jpeg;
    if (raw) {
        // Camera-like layout: header noise, a small thumbnail, more noise, the big preview.
        auto thumb = encode_jpeg(resample_lanczos3(decode_jpeg(span_of(jpeg)).value(), 160, 120),
                                 85, Chroma::Subsampled420);
        body = noise(1 << 20, 1) + thumb.value() + noise(1 << 20, 2) + strip_app_segments(jpeg) +
               noise(8 << 20, 3);
    }
    for (int i = 0; i < copies; ++i) {
        const fs::path p = raw ? shoot / "cr3" / fmt::format("IMG_{:04}.CR2", i)
                               : shoot / "jpg" / fmt::format("IMG_{:04}.jpg", i);
        write_bytes(p, body);
        s.files.push_back(p);
    }
    return s;
}

Measure run_prepare(const Set& s, int threads) {
    fs::remove_all(s.order / "capturedphotos" / "Shoot" / "to_site");
    return in_child([&] {
        setenv("KEVROLIN_PREP_THREADS", std::to_string(threads).c_str(), 1);
        auto [sender, receiver] = kev::ops::make_op_channel();
        prepare_photos(s.order, sender, s.source);
        sender.reset();
        while (auto m = receiver.recv()) {
            if (const auto* l = std::get_if<kev::ops::LogMsg>(&*m)) {
                if (l->text.rfind("Ошибка", 0) == 0 || l->text.rfind("Пропущен", 0) == 0) {
                    fmt::print(stderr, "{}\n", l->text);
                }
            }
        }
    });
}

Measure run_tool(const std::vector<fs::path>& files, const std::string& pattern,
                 const fs::path& out) {
    fs::create_directories(out);
    return in_child([&] {
        for (const auto& f : files) {
            const std::string cmd =
                fmt::format(fmt::runtime(pattern), f.string(), (out / f.stem()).string() + ".webp");
            if (std::system(cmd.c_str()) != 0)
                fmt::print(stderr, "failed: {}\n", cmd);
        }
    });
}

bool have(const char* tool) {
    return std::system(fmt::format("command -v {} >/dev/null 2>&1", tool).c_str()) == 0;
}

// The floor: a bare decode and a bare encode of the fitted result, best of three.
struct Floor {
    double decode = 1e9, resample = 1e9, encode = 1e9;  // wall seconds
    double cpu = 1e9;                                   // decode + encode, processor seconds
};
Floor measure_floor(const std::string& jpeg) {
    Floor f;
    for (int i = 0; i < 3; ++i) {
        auto t0 = Clock::now();
        const double c0 = thread_cpu();
        Image img = decode_jpeg(span_of(jpeg)).value();
        const double c1 = thread_cpu();
        f.decode = std::min(f.decode, seconds_since(t0));
        const Size fit = fit_into({img.width, img.height}, PREP_MAX_SIDE);
        t0 = Clock::now();
        Image small = resample_lanczos3(img, fit.width, fit.height);
        f.resample = std::min(f.resample, seconds_since(t0));
        t0 = Clock::now();
        const double c2 = thread_cpu();
        auto webp = encode_webp_rgb(small, PREP_WEBP_QUALITY);
        f.encode = std::min(f.encode, seconds_since(t0));
        f.cpu = std::min(f.cpu, (c1 - c0) + (thread_cpu() - c2));
    }
    return f;
}

}  // namespace

int run_on_order(const fs::path& order, PhotoSource source) {
    const auto t0 = Clock::now();
    auto [sender, receiver] = kev::ops::make_op_channel();
    prepare_photos(order, sender, source);
    sender.reset();
    while (auto m = receiver.recv()) {
        if (const auto* l = std::get_if<kev::ops::LogMsg>(&*m))
            fmt::print("{}\n", l->text);
        if (const auto* d = std::get_if<kev::ops::DoneOk>(&*m))
            fmt::print("{}\n", d->text);
        if (const auto* e = std::get_if<kev::ops::DoneErr>(&*m))
            fmt::print("ОШИБКА: {}\n", e->text);
    }
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    fmt::print("wall {:.2f} s, peak {:.0f} MB\n", seconds_since(t0),
               static_cast<double>(ru.ru_maxrss) / 1024.0);
    return 0;
}

// The photos of one folder (distinct photos, as a shoot gives them) as one order, prepared
// on 1 and on 4 threads in alternation: wall time, processor time, peak memory.
int run_distinct(const fs::path& folder, int rounds) {
    char tmpl[] = "/tmp/kev-bench-XXXXXX";
    if (!mkdtemp(tmpl))
        return 1;
    const fs::path root = tmpl;
    Set s{"distinct", root / "order", PhotoSource::Jpg, {}};
    const fs::path shoot = s.order / "capturedphotos" / "Shoot";
    fs::create_directories(shoot / "cr3");
    fs::create_directories(shoot / "jpg");
    std::vector<fs::path> photos;
    for (const auto& e : fs::directory_iterator(folder)) {
        if (e.path().extension() == ".jpg")
            photos.push_back(e.path());
    }
    std::sort(photos.begin(), photos.end());
    for (const auto& p : photos)
        fs::create_hard_link(p, shoot / "jpg" / p.filename());
    fmt::print("bench_prepare --distinct: {} photos of {}, {} rounds, load average {}\n",
               photos.size(), folder.string(), rounds, load_average());
    std::vector<double> w1, w4, peak1, peak4, sys1, sys4, cpu1, cpu4, gain;
    for (int r = 0; r < rounds; ++r) {
        const Measure a = run_prepare(s, 1);
        const Measure b = run_prepare(s, 4);
        fmt::print(
            "  round {}: 1 thread {:.2f} s (cpu {:.2f}, sys {:.2f}) peak {:.0f} MB | 4 threads "
            "{:.2f} s (cpu {:.2f}, sys {:.2f}) peak {:.0f} MB ({:.0f} MB per worker) | gain "
            "{:.2f}x | load {}\n",
            r + 1, a.wall, a.cpu, a.sys, a.peak_mb, b.wall, b.cpu, b.sys, b.peak_mb,
            b.peak_mb / 4, a.wall / b.wall, load_average());
        w1.push_back(a.wall);
        w4.push_back(b.wall);
        peak1.push_back(a.peak_mb);
        peak4.push_back(b.peak_mb);
        sys1.push_back(a.sys);
        sys4.push_back(b.sys);
        cpu1.push_back(a.cpu);
        cpu4.push_back(b.cpu);
        gain.push_back(a.wall / b.wall);
    }
    fmt::print(
        "medians: 1 thread {:.2f} s, cpu {:.2f} s, sys {:.2f} s, peak {:.0f} MB ({}); 4 threads "
        "{:.2f} s, cpu {:.2f} s, sys {:.2f} s, peak {:.0f} MB ({}); gain {:.2f}x ({})\n",
        median(w1), median(cpu1), median(sys1), median(peak1), range_text(peak1, "{:.0f}"),
        median(w4), median(cpu4), median(sys4), median(peak4), range_text(peak4, "{:.0f}"),
        median(gain), range_text(gain, "{:.2f}"));
    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}

namespace {

// 4:4:4 at quality 92, as an editor exports it; progressive with the library's usual script.
std::string encode_444(const Image& img, bool progressive) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = img.width;
    c.image_height = img.height;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 92, TRUE);
    for (int i = 0; i < c.num_components; ++i)
        c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
    if (progressive)
        jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW r = const_cast<JSAMPROW>(img.row(c.next_scanline));
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::string s(reinterpret_cast<const char*>(out), size);
    std::free(out);
    return s;
}

// The 102 MP photo that the decoder's coefficients in memory could not take, as baseline
// (streamed, no coefficients kept) and as progressive (610 MB of coefficients, held in a
// temporary file): time, peak memory, and whether the WebPs are the same.
int run_large(int rounds) {
    char tmpl[] = "/tmp/kev-bench-XXXXXX";
    if (!mkdtemp(tmpl))
        return 1;
    const fs::path root = tmpl;
    std::vector<Set> sets;
    {
        Image big = decode_jpeg(span_of(read_bytes(DEFAULT_PHOTO))).value();
        big = resample_lanczos3(big, 11648, 8736);
        sets.push_back(make_set(root, "baseline", encode_444(big, false), 1, false));
        sets.push_back(make_set(root, "progressive", encode_444(big, true), 1, false));
    }
    fmt::print(
        "bench_prepare --large: 11648 x 8736 4:4:4, baseline {} MB, progressive {} MB, "
        "{} rounds, load average {}\n",
        fs::file_size(sets[0].files[0]) >> 20, fs::file_size(sets[1].files[0]) >> 20, rounds,
        load_average());
    std::vector<double> wall[2], peak[2], sys[2];
    for (int r = 0; r < rounds; ++r) {
        for (int k = 0; k < 2; ++k) {
            const Measure m = run_prepare(sets[k], 1);
            fmt::print("  round {} {:<12} {:6.2f} s (cpu {:.2f}, sys {:.2f}) peak {:.0f} MB\n",
                       r + 1, sets[k].name, m.wall, m.cpu, m.sys, m.peak_mb);
            wall[k].push_back(m.wall);
            peak[k].push_back(m.peak_mb);
            sys[k].push_back(m.sys);
        }
    }
    auto webp_of = [](const Set& s) {
        return read_bytes(s.order / "capturedphotos" / "Shoot" / "to_site" / "photos" /
                          "IMG_0000.webp");
    };
    const std::string a = webp_of(sets[0]);
    const std::string b = webp_of(sets[1]);
    for (int k = 0; k < 2; ++k) {
        fmt::print("medians {:<12} {:.2f} s ({}), sys {:.2f} s, peak {:.0f} MB ({})\n",
                   sets[k].name, median(wall[k]), range_text(wall[k], "{:.2f}"), median(sys[k]),
                   median(peak[k]), range_text(peak[k], "{:.0f}"));
    }
    fmt::print("WebPs: {} bytes and {} bytes, {}\n", a.size(), b.size(),
               !a.empty() && a == b ? "the same" : "DIFFERENT");
    std::error_code ec;
    fs::remove_all(root, ec);
    return !a.empty() && a == b ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::string(argv[1]) == "--large")
        return run_large(argc >= 3 ? std::max(1, std::atoi(argv[2])) : 3);
    if (argc >= 3 && std::string(argv[1]) == "--distinct") {
        return run_distinct(argv[2], argc >= 4 ? std::max(1, std::atoi(argv[3])) : 3);
    }
    if (argc >= 3 && std::string(argv[1]) == "--order") {
        const bool raw = argc >= 4 && std::string(argv[3]) == "--raw";
        return run_on_order(argv[2], raw ? PhotoSource::Raw : PhotoSource::Jpg);
    }
    // A class is hundreds of photos; a batch of only two photos per worker would measure
    // how the last photos straggle as much as the throughput.
    int copies = 16;
    int rounds = 3;
    std::vector<fs::path> photos;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--copies" && i + 1 < argc) {
            copies = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--rounds" && i + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++i]));
        } else {
            photos.emplace_back(a);
        }
    }
    if (photos.empty())
        photos.emplace_back(DEFAULT_PHOTO);

    char tmpl[] = "/tmp/kev-bench-XXXXXX";
    if (!mkdtemp(tmpl))
        return 1;
    const fs::path root = tmpl;

    std::vector<Set> sets;
    for (const auto& p : photos) {
        const std::string jpeg = read_bytes(p);
        sets.push_back(make_set(root, p.stem().string() + " (jpg)", jpeg, copies, false));
        sets.push_back(make_set(root, p.stem().string() + " (raw)", jpeg, copies, true));
    }
    {
        // 24 MP: the first photo enlarged to 6000 × 4000 and stored as a camera would.
        Image big = decode_jpeg(span_of(read_bytes(photos.front()))).value();
        big = resample_lanczos3(big, 6000, 4000);
        sets.push_back(make_set(root, "24MP 6000x4000 (jpg)",
                                encode_jpeg(big, 92, Chroma::Subsampled420).value(), copies,
                                false));
    }
    if (fs::exists(DEFAULT_WEBP)) {
        // A large WebP photograph of gnome-backgrounds, turned into the JPEG a studio would have.
        const fs::path jpg = root / "webp-source.jpg";
        if (webp_to_jpeg(DEFAULT_WEBP, jpg).ok()) {
            sets.push_back(make_set(root, "gnome pixels-l 4096x4096 (jpg from webp)",
                                    read_bytes(jpg), copies, false));
        }
    }

    // The host is shared: the runs being compared alternate, each comparison is made
    // `rounds` times, and the medians are printed with the range of the rounds.
    fmt::print("bench_prepare: {} copies per set, {} rounds, {} processors, load average {}\n\n",
               copies, rounds, std::thread::hardware_concurrency(), load_average());
    fmt::print("{:<42} {:>9} {:>9} {:>9} {:>8} {:>13} {:>9} {:>9}\n", "set (per photo, median)",
               "1thr ms", "1thr cpu", "4thr ms", "speedup", "rounds", "peak1 MB", "peak4 MB");
    for (const auto& s : sets) {
        std::vector<double> one, one_cpu, four, speedup;
        double peak1 = 0, peak4 = 0;
        for (int r = 0; r < rounds; ++r) {
            const Measure a = run_prepare(s, 1);
            const Measure b = run_prepare(s, 4);
            one.push_back(a.wall * 1000 / copies);
            one_cpu.push_back(a.cpu * 1000 / copies);
            four.push_back(b.wall * 1000 / copies);
            speedup.push_back(a.wall / b.wall);
            peak1 = std::max(peak1, a.peak_mb);
            peak4 = std::max(peak4, b.peak_mb);
        }
        fmt::print("{:<42} {:>9.0f} {:>9.0f} {:>9.0f} {:>7.2f}x {:>13} {:>9.0f} {:>9.0f}\n", s.name,
                   median(one), median(one_cpu), median(four), median(one) / median(four),
                   range_text(speedup, "{:.2f}"), peak1, peak4);
    }

    const Set& main_set = sets.front();
    const std::string jpeg = read_bytes(main_set.files.front());
    const Floor fl = measure_floor(jpeg);
    const bool vips = have("vips");
    std::vector<double> ours, ours_cpu, vips1, ratio;
    for (int r = 0; r < rounds; ++r) {
        const Measure m = run_prepare(main_set, 1);
        ours.push_back(m.wall / copies);
        ours_cpu.push_back(m.cpu / copies);
        if (vips) {
            vips1.push_back(
                run_tool(main_set.files,
                         "VIPS_CONCURRENCY=1 vips thumbnail '{}' '{}[Q=20]' 3500 --size down",
                         root / "vips1")
                    .wall /
                copies);
            ratio.push_back(ours.back() / vips1.back());
        }
    }
    const double ours_m = median(ours);
    fmt::print("\n{} ({}x{}), single thread, per photo (medians of {} rounds):\n", main_set.name,
               main_set.width, main_set.height, rounds);
    std::vector<double> ours_ms;
    for (double o : ours)
        ours_ms.push_back(o * 1000);
    fmt::print("  prepare_photos                 {:8.0f} ms  (rounds {} ms)\n", ours_m * 1000,
               range_text(ours_ms, "{:.0f}"));
    fmt::print(
        "  floor: bare decode {:.0f} ms + bare encode {:.0f} ms = {:.0f} ms  (resample alone "
        "{:.0f} ms)\n",
        fl.decode * 1000, fl.encode * 1000, (fl.decode + fl.encode) * 1000, fl.resample * 1000);
    fmt::print("  ratio to floor, wall           {:8.2f}  (goal ≤ 1.15)\n",
               ours_m / (fl.decode + fl.encode));
    fmt::print("  ratio to floor, processor time {:8.2f}  ({:.0f} ms against {:.0f} ms)\n",
               median(ours_cpu) / fl.cpu, median(ours_cpu) * 1000, fl.cpu * 1000);
    if (vips) {
        fmt::print(
            "  vips thumbnail (1 thread)      {:8.0f} ms  ratio ours/vips {:.2f} (goal ≤ 0.85; "
            "rounds {})\n",
            median(vips1) * 1000, ours_m / median(vips1), range_text(ratio, "{:.2f}"));
        const double vipsn =
            run_tool(main_set.files, "vips thumbnail '{}' '{}[Q=20]' 3500 --size down",
                     root / "vipsn")
                .wall /
            copies;
        fmt::print("  vips thumbnail (own threads)   {:8.0f} ms  ratio ours/vips {:.2f}\n",
                   vipsn * 1000, ours_m / vipsn);
    }
    if (have("convert")) {
        const double im1 =
            run_tool(main_set.files,
                     "MAGICK_THREAD_LIMIT=1 convert '{}' -resize '3500x3500>' -quality 20 '{}'",
                     root / "im1")
                .wall /
            copies;
        fmt::print("  ImageMagick convert (1 thread) {:8.0f} ms  ratio ours/convert {:.2f}\n",
                   im1 * 1000, ours_m / im1);
    }
    std::error_code ec;
    fs::remove_all(root, ec);
    fmt::print("\nload average at the end: {}\n", load_average());
    return 0;
}
