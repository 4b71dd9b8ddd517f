// Speed of the finishing steps. Not part of the tests: run build/<dir>/bench/bench_finishing by
// hand (see README.md).
//
//   bench_finishing [--rounds N] [--pages N] [--kit-pages N] [--page-kib N] [--kit-only]
//                   [--no-record]
//
// Export: a layout of --pages pages (made by Scribus itself) is exported through
// export_layouts_to_jpg against an in-process stand-in, alternating with bare runs of the same
// Scribus command on the same script. The program's own steps (script fetch, page clean-up,
// script file, spawn, reading the output, judging, counting pages) are timed by an export
// whose "scribus" exits at once; printed are the medians and that time and this process's
// processor time as shares of the whole export.
// Print kit: --kit-pages pages (noise pictures of about --page-kib KiB) in albums of 20 pages,
// moved into to_print as the export moves them (which stamps them in its record; --no-record
// writes them in place, as an export of an earlier version left them), make_print_kit
// against `cp -r` of the same pages (with the previous copy cleared by rm -rf, as the
// operation clears the previous kit, and into nothing), alternating, warm page cache for both.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "api/api_client.h"
#include "ops/engine/op_message.h"
#include "ops/layouts/export_record.h"
#include "ops/layouts/export_staging.h"
#include "ops/layouts/jpg_export.h"
#include "ops/layouts/print_kit.h"
#include "ops/photos/image.h"
#include "ops/photos/jpeg_codec.h"
#include "ops/photos/jpeg_encode.h"
#include "platform/child_process.h"
#include "standin/finishing_routes.h"
#include "standin/standin.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace kev;

namespace {

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double own_cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void write_file(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

// The last Done's text; the operation's other messages are dropped.
std::string run_op(const std::function<void(const ops::OpSender&)>& op) {
    auto channel = ops::make_op_channel();
    op(channel.sender);
    channel.sender.reset();
    std::string last;
    while (auto m = channel.receiver.try_recv()) {
        if (auto* ok = std::get_if<ops::DoneOk>(&*m))
            last = ok->text;
        else if (auto* err = std::get_if<ops::DoneErr>(&*m))
            last = "ERROR " + err->text;
    }
    return last;
}

kev::Result<platform::ChildOutcome, std::error_code> scribus(
    const std::vector<std::string>& args, const fs::path& cwd,
    std::vector<std::pair<std::string, std::string>> env) {
    platform::ChildCommand c;
    c.program = "scribus";
    c.args = args;
    c.cwd = cwd;
    c.set_env = std::move(env);
    c.default_env = {{"QT_QPA_PLATFORM", "offscreen"}};
    return platform::run_child(c);
}

constexpr const char* kMaker = R"PY(import os
import scribus
pages = int(os.environ["KEV_PAGES"])
scribus.newDocument(scribus.PAPER_A4, (10, 10, 10, 10), scribus.PORTRAIT, 1,
                    scribus.UNIT_MILLIMETERS, scribus.PAGE_1, 0, pages)
for page in range(1, pages + 1):
    scribus.gotoPage(page)
    scribus.setText("Page %d" % page, scribus.createText(20, 20, 150, 30))
    frame = scribus.createImage(20, 60, 150, 150)
    scribus.loadImage(os.environ["KEV_IMAGE"], frame)
    scribus.setScaleImageToFrame(True, True, frame)
scribus.saveDocAs(os.environ["KEV_SLA"])
scribus.closeDoc()
)PY";

void bench_export(const fs::path& root, int pages, int rounds) {
    const fs::path base = root / "base";
    const fs::path order = root / "order";
    const fs::path album = fs::absolute(order / "album");
    fs::create_directories(base);
    fs::create_directories(album / "albumlayouts");
    ops::photos::Image img;
    img.width = 1200;
    img.height = 900;
    img.channels = 3;
    img.pixels.resize(std::size_t{img.width} * img.height * 3);
    for (std::size_t i = 0; i < img.pixels.size(); ++i)
        img.pixels[i] = static_cast<std::uint8_t>((i * 7 + i / 3600) & 0xFF);
    write_file(root / "photo.jpg",
               ops::photos::encode_jpeg(img, 90, ops::photos::Chroma::Subsampled420).value());
    std::ofstream(root / "maker.py") << kMaker;
    auto made = scribus({"-g", "-ns", "-py", (root / "maker.py").string()}, root,
                        {{"KEV_PAGES", std::to_string(pages)},
                         {"KEV_IMAGE", (root / "photo.jpg").string()},
                         {"KEV_SLA", (album / "albumlayouts" / "bench_1_2.sla").string()}});
    if (!made || made->exit_code != 0) {
        fmt::print("could not make the layout\n");
        return;
    }

    standin::ServiceStandin svc;
    svc.write_config(base);
    const std::string script = standin::scribus_export_script();
    standin::serve_export_script(svc.site, script);
    auto client = api::ApiClient::create(base);
    std::ofstream(root / "bare.py") << script;

    // A stand-in for Scribus that exits at once: an export with it costs only the program's
    // own steps (script fetch, clean-up of the previous pages, script file, spawn, reading
    // the output, judging, counting).
    const fs::path instant_bin = root / "instant-bin";
    fs::create_directories(instant_bin);
    fs::create_symlink("/bin/true", instant_bin / "scribus");
    const std::string path_env = std::getenv("PATH") ? std::getenv("PATH") : "";

    std::vector<double> ours, bare, cpu, own;
    auto run_export = [&] {
        const double cpu0 = own_cpu_seconds();
        const auto t0 = Clock::now();
        const std::string done = run_op([&](const ops::OpSender& s) {
            ops::layouts::export_layouts_to_jpg(*client, order, base, s);
        });
        ours.push_back(seconds_since(t0));
        cpu.push_back(own_cpu_seconds() - cpu0);
        return done;
    };
    auto run_bare = [&] {
        const auto t0 = Clock::now();
        auto run = scribus({"-g", "-py", (root / "bare.py").string()}, base,
                           {{"scr_path", album.string()}});
        bare.push_back(seconds_since(t0));
        if (!run || run->exit_code != 0)
            fmt::print("  bare Scribus run failed\n");
    };
    for (int r = 0; r < rounds; ++r) {
        // Which of the two goes first alternates, so a warmer second run favours neither.
        std::string done;
        if (r % 2 == 0) {
            done = run_export();
            run_bare();
        } else {
            run_bare();
            done = run_export();
        }
        if (r == 0)
            fmt::print("  export: {}\n", done);
        // The pages of the run before stay, so the instant run clears as many as a real one.
        ::setenv("PATH", instant_bin.c_str(), 1);
        const auto t0 = Clock::now();
        const std::string instant = run_op([&](const ops::OpSender& s) {
            ops::layouts::export_layouts_to_jpg(*client, order, base, s);
        });
        own.push_back(seconds_since(t0));
        ::setenv("PATH", path_env.c_str(), 1);
        // It writes no page, so it ends with the error that says so; any other is a failure.
        if (instant.rfind("ERROR", 0) == 0 &&
            instant.find("не создал ни одной страницы") == std::string::npos)
            fmt::print("  instant run: {}\n", instant);
        fmt::print(
            "  round {}: export {:.3f} s, bare Scribus {:.3f} s, own CPU {:.3f} s, "
            "own steps {:.4f} s\n",
            r + 1, ours.back(), bare.back(), cpu.back(), own.back());
    }
    const double o = median(ours), b = median(bare);
    fmt::print(
        "export of {} pages: median {:.3f} s, bare Scribus {:.3f} s (difference {:+.3f} s); own "
        "steps {:.4f} s = {:.2f} % of the export; own CPU {:.3f} s = {:.2f} %\n",
        pages, o, b, o - b, median(own), 100.0 * median(own) / o, median(cpu),
        100.0 * median(cpu) / o);
}

void bench_print_kit(const fs::path& root, int pages, int page_kib, int rounds, bool with_record) {
    const fs::path order = root / "kit-order";
    const fs::path album = order / "album";
    std::mt19937 rng(7);
    // Real pictures, since the kit decodes every page before it copies: noise, whose JPEG
    // comes to about page_kib, in a few versions.
    const auto side = static_cast<std::uint32_t>(std::sqrt(page_kib * 1024.0 / 0.98));
    std::vector<std::string> versions;
    for (int v = 0; v < 8; ++v) {
        ops::photos::Image img;
        img.width = side;
        img.height = side;
        img.channels = 3;
        img.pixels.resize(std::size_t{side} * side * 3);
        for (auto& px : img.pixels)
            px = static_cast<std::uint8_t>(rng());
        versions.push_back(
            ops::photos::encode_jpeg(img, 92, ops::photos::Chroma::Subsampled420).value());
    }
    fmt::print("  pages of {} KiB ({} × {} pixels)\n", versions[0].size() / 1024, side, side);
    const int per_album = 20;
    // The pages go where an export renders them and are moved into to_print as the export
    // moves them, which stamps them in its record; with --no-record they are written in place,
    // as an export of an earlier version left them.
    fs::create_directories(album);
    const auto staging = ops::layouts::make_export_staging(album);
    if (!staging) {
        fmt::print("could not make the export's folder: {}\n", staging.error());
        return;
    }
    const fs::path rendered = with_record ? *staging / "to_print" : album / "to_print";
    for (int a = 0; a * per_album < pages; ++a) {
        const std::string name = fmt::format("11А{}", a);
        write_file(album / "fiolist" / name / "mount.json",
                   fmt::format(R"({{"name_album":"{}","paper":"glossy","pages":"{}","user_id":1,)"
                               R"("id_album":{}}})",
                               name, per_album, a));
        for (int p = 1; p <= per_album && a * per_album + p <= pages; ++p) {
            write_file(
                rendered / fmt::format("{}_1_{}", name, a) / fmt::format("{}-{}.jpg", name, p),
                versions[static_cast<std::size_t>(p) % versions.size()]);
        }
    }
    if (with_record) {
        const auto t0 = Clock::now();
        const auto moved =
            ops::layouts::commit_export(album, *staging, ops::layouts::export_record_text({}));
        if (!moved) {
            fmt::print("could not move the pages: {}\n", moved.error());
            return;
        }
        fmt::print("  the export's move of the pages, stamps included: {:.3f} s\n",
                   seconds_since(t0));
    } else {
        fs::remove_all(*staging);
    }
    // Both sides do the same work: the operation clears the kit of the run before and copies;
    // the copy program gets the same clearing with rm -rf. The fresh figures leave the
    // clearing out on both sides.
    auto timed_child = [](const std::string& program, std::vector<std::string> args) {
        platform::ChildCommand c;
        c.program = program;
        c.args = std::move(args);
        const auto t0 = Clock::now();
        auto run = platform::run_child(c);
        if (!run || run->exit_code != 0)
            fmt::print("  {} failed\n", program);
        return seconds_since(t0);
    };
    const fs::path kit = album / "!ready_to_print";
    const std::string copy = (root / "cp-copy").string();
    const std::string source = (album / "to_print").string();
    std::vector<double> ours, ours_fresh, cp, cp_fresh;
    for (int r = 0; r < rounds; ++r) {
        auto t0 = Clock::now();
        const std::string done =
            run_op([&](const ops::OpSender& s) { ops::layouts::make_print_kit(order, s); });
        ours.push_back(seconds_since(t0));
        if (r == 0)
            fmt::print("  kit: {}\n", done.substr(0, done.find('\n')));
        cp.push_back(timed_child("rm", {"-rf", copy}) + timed_child("cp", {"-r", source, copy}));

        fs::remove_all(kit);
        t0 = Clock::now();
        run_op([&](const ops::OpSender& s) { ops::layouts::make_print_kit(order, s); });
        ours_fresh.push_back(seconds_since(t0));
        fs::remove_all(copy);
        cp_fresh.push_back(timed_child("cp", {"-r", source, copy}));
        fmt::print(
            "  round {}: kit {:.3f} s, rm -rf + cp -r {:.3f} s; into nothing: kit {:.3f} s, "
            "cp -r {:.3f} s\n",
            r + 1, ours.back(), cp.back(), ours_fresh.back(), cp_fresh.back());
    }
    fmt::print(
        "print kit of {} pages of {} KiB{}: median {:.3f} s, rm -rf + cp -r {:.3f} s, "
        "ratio {:.2f}; into nothing {:.3f} s, cp -r {:.3f} s, ratio {:.2f}\n",
        pages, page_kib, with_record ? "" : " (no page stamps)", median(ours), median(cp),
        median(ours) / median(cp), median(ours_fresh), median(cp_fresh),
        median(ours_fresh) / median(cp_fresh));
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 5, pages = 20, kit_pages = 400, page_kib = 1024;
    bool export_too = true;
    bool with_record = true;
    for (int i = 1; i < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--kit-only" || a == "--no-record") {
            if (a == "--kit-only")
                export_too = false;
            else
                with_record = false;
            --i;
            continue;
        }
        const int v = i + 1 < argc ? std::atoi(argv[i + 1]) : 0;
        if (a == "--rounds")
            rounds = v;
        else if (a == "--pages")
            pages = v;
        else if (a == "--kit-pages")
            kit_pages = v;
        else if (a == "--page-kib")
            page_kib = v;
    }
    std::string tmpl = (fs::temp_directory_path() / "kev-bench-finishing-XXXXXX").string();
    if (!mkdtemp(tmpl.data()))
        return 1;
    const fs::path root = tmpl;
    if (export_too)
        bench_export(root, pages, rounds);
    bench_print_kit(root, kit_pages, page_kib, rounds, with_record);
    fs::remove_all(root);
    return 0;
}
