// The album build's body with every photo decoded (strictly, at 1/8 scale), against a bare
// libjpeg-turbo 1/8 scaled decode of the same files (each read into memory first), in
// alternation. For bench/README.md.
//
//   bench_album_body [--photos N] [--rounds R] [photo.jpg …]
//   bench_album_body --make DIR [--progressive 1] [--photos N] [--rounds R]
//
// Photos are hard links of the given photographs, taken in turn (by default the 18 MP
// photograph of mate-backgrounds), in 40 album folders with a mount.json each. With --make,
// 16 distinct 18 MP photographs are made from that one into DIR first (kept there, and made
// only when DIR does not hold them yet): rolled and brightened differently, baseline 4:2:0 at
// quality 92 as a camera writes them, or with --progressive 1 progressive 4:2:2 at quality 93
// as an editor's export.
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

// Read only when no photo is named on the command line, or when --make still has variants to
// produce.
const char* PHOTO = "/usr/share/backgrounds/mate/abstract/Elephants_5640x3172.jpg";

double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// Joins the first three fields of /proc/loadavg, the averages over 1, 5 and 15 minutes, so that
// figures taken on a busy machine can be recognised. If the file cannot be read, the result is
// just the two spaces.
std::string load_average() {
    std::ifstream f("/proc/loadavg");
    std::string a, b, c;
    f >> a >> b >> c;
    return a + " " + b + " " + c;
}

// libjpeg passes its callbacks a pointer to the error manager only. Because mgr is the first
// member, that pointer is also the address of the whole Jump, which is how on_error finds the jump
// buffer; mgr has to stay first.
struct Jump {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

// The library's own error_exit ends the process. This one returns to the setjmp of the decoding
// function, so a damaged file becomes a false result; libjpeg requires that error_exit does not
// return to it.
[[noreturn]] void on_error(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<Jump*>(cinfo->err)->jump, 1);
}

// The library alone: read the file, decode it at 1/8 scale with its own memory manager.
// The whole file into `file` (its buffer kept between calls).
bool read_into(const fs::path& path, std::vector<unsigned char>& file) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    // Shrinking a vector keeps its capacity, so once the largest file has been read no later call
    // allocates. An unknown size gives an empty buffer, and !ec below then makes the result false.
    file.resize(ec ? 0 : size);
    const bool read = !ec && std::fread(file.data(), 1, file.size(), f) == file.size();
    std::fclose(f);
    return read;
}

// The yardstick for the album body: each decoded row overwrites the one before it in `row`, and no
// pixels are kept. Both buffers belong to the caller, so their allocation is not paid for each
// photo.
bool bare_decode(const fs::path& path, std::vector<unsigned char>& file,
                 std::vector<unsigned char>& row) {
    if (!read_into(path, file))
        return false;
    const auto size = file.size();
    jpeg_decompress_struct cinfo{};
    Jump err{};
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = on_error;
    // setjmp gives 0 when it is set and 1 when on_error jumps back. It has to come before the
    // first libjpeg call that can fail; cinfo starts zeroed, so destroying it is valid even if
    // creation itself failed.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, file.data(), static_cast<unsigned long>(size));
    jpeg_read_header(&cinfo, TRUE);
    // The scale is set after the header is read, because jpeg_read_header puts it back to the
    // default, and before decoding starts. Sizes round up: 5640 × 3172 becomes 705 × 397.
    cinfo.scale_num = 1;
    cinfo.scale_denom = 8;
    jpeg_start_decompress(&cinfo);
    // The output size is known only once decompression has started. A colour row 705 pixels wide
    // takes 705 × 3 = 2115 bytes.
    row.resize(std::size_t{cinfo.output_width} * static_cast<std::size_t>(cinfo.output_components));
    JSAMPROW r = row.data();
    while (cinfo.output_scanline < cinfo.output_height)
        jpeg_read_scanlines(&cinfo, &r, 1);
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

// rgb holds width × height × 3 bytes, rows from the top without padding; 5640 × 3172 takes
// 53,670,240 bytes. write_variant relies on this layout when it finds a pixel.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgb;
};

// Handles errors as bare_decode does, but decodes at full size and keeps every row. After a
// failure `out` may be partly filled, so it is to be used only when the result is true.
bool decode_whole(const fs::path& path, Picture& out) {
    std::vector<unsigned char> file;
    if (!read_into(path, file))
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
    jpeg_mem_src(&cinfo, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&cinfo, TRUE);
    // Asking for RGB makes a greyscale source come out with three bytes a pixel too, which the × 3
    // in the sizes below depends on.
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    out.width = static_cast<int>(cinfo.output_width);
    out.height = static_cast<int>(cinfo.output_height);
    out.rgb.resize(std::size_t(out.width) * std::size_t(out.height) * 3);
    while (cinfo.output_scanline < cinfo.output_height) {
        // Rows are decoded straight into their place: at a width of 5640, row 2 starts at byte 2 ×
        // 5640 × 3 = 33,840.
        JSAMPROW r =
            out.rgb.data() + std::size_t(cinfo.output_scanline) * std::size_t(out.width) * 3;
        jpeg_read_scanlines(&cinfo, &r, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

// The picture rolled by (dx, dy) and brightened by `lift`, written as a JPEG file.
bool write_variant(const Picture& src, int dx, int dy, int lift, bool progressive,
                   const fs::path& path) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr jerr{};
    // This is the standard error handler, without a jump: a compression error prints libjpeg's
    // message and ends the program, while a false result stands for a failed open or close.
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, f);
    cinfo.image_width = static_cast<JDIMENSION>(src.width);
    cinfo.image_height = static_cast<JDIMENSION>(src.height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // The defaults depend on the input colour space, so they come after it, and they reset quality
    // and sampling, so those are set afterwards.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, progressive ? 93 : 92, TRUE);
    // The defaults leave both chroma components at 1 × 1, so the luma factors alone decide the
    // subsampling: 2 × 2 gives 4:2:0 and 2 × 1 gives 4:2:2.
    cinfo.comp_info[0].h_samp_factor = 2;
    cinfo.comp_info[0].v_samp_factor = progressive ? 1 : 2;
    if (progressive)
        jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<unsigned char> row(std::size_t(src.width) * 3);
    while (cinfo.next_scanline < cinfo.image_height) {
        // The remainder wraps rows pushed past the bottom round to the top: with dy 1455 and a
        // height of 3172, output row 3000 is read from row 1283. The offsets must not be negative.
        const int y = (static_cast<int>(cinfo.next_scanline) + dy) % src.height;
        const unsigned char* in = src.rgb.data() + std::size_t(y) * std::size_t(src.width) * 3;
        for (int x = 0; x < src.width; ++x) {
            const unsigned char* px = in + std::size_t((x + dx) % src.width) * 3;
            // Without the clamp a bright value would wrap to dark: 250 with a lift of 15 stays at
            // 255 instead of becoming 9.
            for (int c = 0; c < 3; ++c)
                row[std::size_t(x) * 3 + std::size_t(c)] =
                    static_cast<unsigned char>(std::min(255, px[c] + lift));
        }
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&cinfo, &r, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // Buffered bytes may reach the disk only at the close, so a full disk can first show here.
    return std::fclose(f) == 0;
}

// The 16 distinct photographs in dir, made from PHOTO unless dir holds them already.
std::vector<fs::path> made_photos(const fs::path& dir, bool progressive) {
    constexpr int COUNT = 16;
    std::vector<fs::path> out;
    // The prefix differs by kind, so a baseline and a progressive set can share one folder.
    for (int i = 0; i < COUNT; ++i)
        out.push_back(dir / fmt::format("{}_{:04}.jpg", progressive ? "PROG" : "IMG", i));
    // It is all or nothing: one missing file has the whole set made again. Existence is enough of
    // a test because a photo gets its final name only when it is complete.
    if (std::all_of(out.begin(), out.end(), [](const fs::path& p) { return fs::exists(p); }))
        return out;
    fs::create_directories(dir);
    Picture src;
    if (!decode_whole(PHOTO, src)) {
        fmt::print(stderr, "cannot decode {}\n", PHOTO);
        std::exit(1);
    }
    fmt::print("making {} {} photos of {} × {} in {}\n", COUNT,
               progressive ? "progressive" : "baseline", src.width, src.height, dir.string());
    for (int i = 0; i < COUNT; ++i) {
        const fs::path part = out[std::size_t(i)].string() + ".part";
        // Variant 0 is the source merely encoded again; variant 3 is rolled by 1041 columns and
        // 291 rows and brightened by 3.
        if (!write_variant(src, i * 347, i * 97, i, progressive, part)) {
            fmt::print(stderr, "cannot write {}\n", part.string());
            std::exit(1);
        }
        // A run stopped midway leaves a .part file behind, never a half-written photo under a name
        // the check above would accept.
        fs::rename(part, out[std::size_t(i)]);
    }
    return out;
}

// Sorts its own copy, so the caller's rounds keep their order. An even count averages the middle
// two: 1.8 and 2.4 give 2.1. The vector must not be empty, which main ensures with at least one
// round.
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
    fs::path make_dir;
    bool progressive = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // atoi gives 0 for text that is no number, and max raises it to 1, so there is always a
        // photo to decode and a round to take a median of.
        if (a == "--photos" && i + 1 < argc)
            photos = std::max(1, std::atoi(argv[++i]));
        else if (a == "--rounds" && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else if (a == "--make" && i + 1 < argc)
            make_dir = argv[++i];
        else if (a == "--progressive" && i + 1 < argc)
            progressive = std::atoi(argv[++i]) != 0;
        else
            sources.emplace_back(a);
    }
    // The made photos replace any named on the command line.
    if (!make_dir.empty())
        sources = made_photos(make_dir, progressive);
    if (sources.empty())
        sources.emplace_back(PHOTO);

    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/kev-album-XXXXXX";
    if (!mkdtemp(tmpl))
        return 1;
    const fs::path order = tmpl;
    const fs::path fiolist = order / "album" / "fiolist";
    fs::create_directories(order / "album" / "albumlayouts");
    std::ofstream(order / "album" / "albumlayouts" / "template.sla") << "<layout/>";
    std::vector<fs::path> files;
    for (int i = 0; i < photos; ++i) {
        // Photos are dealt round the folders, so photo 45 goes to folder 05. The first 40 photos
        // create the folders, and a run with fewer photos has fewer of them.
        const fs::path folder = fiolist / fmt::format("{:02}", i % 40);
        if (i < 40) {
            fs::create_directories(folder);
            std::ofstream(folder / "mount.json") << std::string(20000, ' ');
        }
        const fs::path photo = folder / fmt::format("IMG_{:04}.JPG", i);
        // A hard link needs no room for a second copy, but it must be on the same file system as
        // its source; otherwise this throws. With 16 sources, photo 17 is source 1 again.
        fs::create_hard_link(sources[static_cast<std::size_t>(i) % sources.size()], photo);
        files.push_back(photo);
    }
    fmt::print("bench_album_body: {} photos from {} files, {} rounds, load average {}\n", photos,
               sources.size(), rounds, load_average());
    std::fflush(stdout);
    std::vector<double> body, bare, ratio;
    std::size_t entries = 0;
    for (int r = 0; r < rounds; ++r) {
        // The clock is read after the inner block closes, so releasing the result and the channel
        // counts as part of the body's time. Only the entry count is carried out of the block.
        auto t0 = Clock::now();
        {
            auto [sender, receiver] = kev::ops::make_op_channel();
            auto made = kev::ops::layouts::album_job_body(order, sender);
            entries = made ? (*made)["files"].size() : 0;
        }
        body.push_back(seconds_since(t0));
        // The bare decode follows the body directly, so a slow spell on the machine tends to
        // affect both halves of the round's ratio.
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
        std::fflush(stdout);
    }
    // The ratio is the median of the rounds' ratios, not the ratio of the medians: bodies of 4, 6
    // and 5 s against 2, 2 and 4 s give ratios 2, 3 and 1.25, so 2 and not 2.5.
    fmt::print("medians: body {:.2f} s, bare {:.2f} s, ratio {:.2f} (goal ≤ 2)\n", median(body),
               median(bare), median(ratio));
    std::error_code ec;
    // This removes only the links, so the source photographs stay; a failure to tidy up does not
    // change the exit code.
    fs::remove_all(order, ec);
    return 0;
}
