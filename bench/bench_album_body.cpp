// The album build's body with every photo decoded (strictly, at 1/8 scale), against a bare
// libjpeg-turbo 1/8 scaled decode of the same files (each read into memory first), in
// alternation. For bench/README.md.
//
//   bench_album_body [--photos N] [--rounds R] [photo.jpg …]
//
// Photos are hard links of the given photographs, taken in turn (by default the 18 MP
// photograph of mate-backgrounds), in 40 album folders with a mount.json each.
#include <algorithm>
#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
// clang-format off
#include <jpeglib.h>
// clang-format on

#include "ops/engine/op_message.h"
#include "ops/layouts/builds.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const char* PHOTO = "/usr/share/backgrounds/mate/abstract/Elephants_5640x3172.jpg";

double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

std::string load_average() {
    std::ifstream f("/proc/loadavg");
    std::string a, b, c;
    f >> a >> b >> c;
    return a + " " + b + " " + c;
}

struct Jump {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

[[noreturn]] void on_error(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<Jump*>(cinfo->err)->jump, 1);
}

// The library alone: read the file, decode it at 1/8 scale with its own memory manager.
bool bare_decode(const fs::path& path, std::vector<unsigned char>& file,
                 std::vector<unsigned char>& row) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    const auto size = fs::file_size(path);
    file.resize(size);
    const bool read = std::fread(file.data(), 1, size, f) == size;
    std::fclose(f);
    if (!read)
        return false;
    jpeg_decompress_struct cinfo{};
    Jump err{};
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = on_error;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, file.data(), static_cast<unsigned long>(size));
    jpeg_read_header(&cinfo, TRUE);
    cinfo.scale_num = 1;
    cinfo.scale_denom = 8;
    jpeg_start_decompress(&cinfo);
    row.resize(std::size_t{cinfo.output_width} * static_cast<std::size_t>(cinfo.output_components));
    JSAMPROW r = row.data();
    while (cinfo.output_scanline < cinfo.output_height)
        jpeg_read_scanlines(&cinfo, &r, 1);
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    int photos = 1000;
    int rounds = 3;
    std::vector<fs::path> sources;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--photos" && i + 1 < argc)
            photos = std::max(1, std::atoi(argv[++i]));
        else if (a == "--rounds" && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else
            sources.emplace_back(a);
    }
    if (sources.empty())
        sources.emplace_back(PHOTO);

    char tmpl[] = "/tmp/kev-album-XXXXXX";
    if (!mkdtemp(tmpl))
        return 1;
    const fs::path order = tmpl;
    const fs::path fiolist = order / "album" / "fiolist";
    fs::create_directories(order / "album" / "albumlayouts");
    std::ofstream(order / "album" / "albumlayouts" / "template.sla") << "<layout/>";
    std::vector<fs::path> files;
    for (int i = 0; i < photos; ++i) {
        const fs::path folder = fiolist / fmt::format("{:02}", i % 40);
        if (i < 40) {
            fs::create_directories(folder);
            std::ofstream(folder / "mount.json") << std::string(20000, ' ');
        }
        const fs::path photo = folder / fmt::format("IMG_{:04}.JPG", i);
        fs::create_hard_link(sources[static_cast<std::size_t>(i) % sources.size()], photo);
        files.push_back(photo);
    }
    fmt::print("bench_album_body: {} photos from {} files, {} rounds, load average {}\n", photos,
               sources.size(), rounds, load_average());
    std::vector<double> body, bare, ratio;
    std::size_t entries = 0;
    for (int r = 0; r < rounds; ++r) {
        auto t0 = Clock::now();
        {
            auto [sender, receiver] = kev::ops::make_op_channel();
            auto made = kev::ops::layouts::album_job_body(order, sender);
            entries = made ? (*made)["files"].size() : 0;
        }
        body.push_back(seconds_since(t0));
        t0 = Clock::now();
        std::vector<unsigned char> file, row;
        std::size_t decoded = 0;
        for (const auto& f : files)
            decoded += bare_decode(f, file, row) ? 1 : 0;
        bare.push_back(seconds_since(t0));
        ratio.push_back(body.back() / bare.back());
        fmt::print(
            "  round {}: body {:.2f} s ({} photos in it), bare 1/8 decode {:.2f} s ({} "
            "decoded), ratio {:.2f}, load {}\n",
            r + 1, body.back(), entries, bare.back(), decoded, ratio.back(), load_average());
    }
    fmt::print("medians: body {:.2f} s, bare {:.2f} s, ratio {:.2f} (goal ≤ 2)\n", median(body),
               median(bare), median(ratio));
    std::error_code ec;
    fs::remove_all(order, ec);
    return 0;
}
