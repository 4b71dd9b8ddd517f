#include "standin/demo/demo_layouts.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/child_process.h"
#include "standin/finishing_routes.h"
#include "support/files.h"

namespace kev::standin::demo {

namespace fs = std::filesystem;
using kev::testing::read_bytes;

namespace {

// KEV_DOCS: "name:pages:caption;…" — each document gets that many A4 pages, each with its
// caption and the next of the photographs of KEV_IMAGES (one path a line), each scaled to its
// frame by Scribus itself.
constexpr const char* kMakerScript = R"PY(import os
import scribus

out = os.environ["KEV_OUT"]
images = os.environ["KEV_IMAGES"].split("\n")
next_image = 0
for doc in os.environ["KEV_DOCS"].split(";"):
    name, pages, caption = doc.split(":")
    pages = int(pages)
    # A4 in the document's unit: scribus.PAPER_A4 is given in points.
    scribus.newDocument((210, 297), (10, 10, 10, 10), scribus.PORTRAIT, 1,
                        scribus.UNIT_MILLIMETERS, scribus.PAGE_1, 0, pages)
    for page in range(1, pages + 1):
        scribus.gotoPage(page)
        text = scribus.createText(20, 20, 170, 30)
        scribus.setText("%s, %d" % (caption, page), text)
        scribus.setFontSize(24, text)
        frame = scribus.createImage(20, 60, 170, 200)
        scribus.loadImage(images[next_image % len(images)], frame)
        next_image += 1
        scribus.setScaleImageToFrame(True, True, frame)
    if not scribus.saveDocAs(os.path.join(out, name)):
        raise RuntimeError("not saved: " + name)
    scribus.closeDoc()
)PY";

struct Doc {
    const char* name;
    int pages;
    const char* caption;
};

const std::vector<Doc> kDocs = {
    {TEMPLATE_ALBUM, 2, "Album template"},           {TEMPLATE_VIN, 1, "Vignette template"},
    {TEMPLATE_VIN_TEACHERS, 1, "Teachers template"}, {RESULT_VIN, 2, "11A vignettes"},
    {RESULT_VIN_TEACHERS, 1, "11A teachers"},        {RESULT_ALBUM, 4, "11A album"},
};

bool all_cached(const fs::path& dir) {
    std::error_code ec;
    for (const auto& d : kDocs)
        if (!fs::is_regular_file(dir / d.name, ec) || fs::file_size(dir / d.name, ec) == 0)
            return false;
    return true;
}

}  // namespace

std::string with_order_frames(std::string sla, const std::vector<fs::path>& photographs) {
    static constexpr std::string_view kKey = "PFILE=\"";
    for (std::size_t pos = sla.find(kKey); pos != std::string::npos; pos = sla.find(kKey, pos)) {
        const std::size_t start = pos + kKey.size();
        const std::size_t end = sla.find('"', start);
        if (end == std::string::npos)
            break;
        pos = end;
        // Scribus keeps the path relative to the folder it saved in, the file name as it was.
        const std::string file = fs::path(sla.substr(start, end - start)).filename().string();
        const auto it = std::find_if(photographs.begin(), photographs.end(),
                                     [&](const fs::path& p) { return p.filename() == file; });
        if (file.empty() || it == photographs.end())
            continue;
        char name[64];
        std::snprintf(name, sizeof name, "../../capturedphotos/Demo/jpg/IMG_%04zu.jpg",
                      static_cast<std::size_t>(it - photographs.begin()) + 1);
        sla.replace(start, end - start, name);
        pos = start + std::strlen(name);
    }
    return sla;
}

std::string demo_export_script() {
    std::string script = scribus_export_script();
    const std::string skip = "    if not name.endswith(\".sla\"):\n        continue\n";
    const std::size_t at = script.find(skip);
    if (at == std::string::npos)
        throw std::logic_error("the export script changed its shape");
    script.insert(at + skip.size(), "    if name.startswith(\"template\"):\n        continue\n");
    return script;
}

std::map<std::string, std::string> demo_layouts(const fs::path& cache_dir,
                                                const std::vector<fs::path>& photographs) {
    if (!all_cached(cache_dir)) {
        // Made in a folder of its own and moved in whole, so that a broken run leaves no
        // half a cache behind.
        const fs::path work = cache_dir.string() + ".making";
        fs::remove_all(work);
        fs::create_directories(work / "home");
        std::ofstream(work / "make_layouts.py") << kMakerScript;
        std::string docs;
        for (const auto& d : kDocs)
            docs += (docs.empty() ? "" : ";") + std::string(d.name) + ":" +
                    std::to_string(d.pages) + ":" + d.caption;
        std::string images;
        for (const auto& p : photographs)
            images += (images.empty() ? "" : "\n") + p.string();
        platform::ChildCommand command;
        command.program = "scribus";
        command.args = {"-g", "-ns", "-py", (work / "make_layouts.py").string()};
        command.cwd = work;
        command.set_env = {{"KEV_DOCS", docs},
                           {"KEV_OUT", work.string()},
                           {"KEV_IMAGES", images},
                           {"HOME", (work / "home").string()}};
        command.default_env = {{"QT_QPA_PLATFORM", "offscreen"}};
        auto run = platform::run_child(command);
        if (!run)
            throw std::runtime_error("scribus did not start: " + run.error().message());
        if (run->exit_code != 0 || run->err.find("Traceback") != std::string::npos ||
            !all_cached(work))
            throw std::runtime_error("scribus exit " + std::to_string(run->exit_code) + ": " +
                                     run->err);
        fs::remove_all(cache_dir);
        fs::create_directories(cache_dir.parent_path());
        fs::create_directories(cache_dir);
        for (const auto& d : kDocs)
            fs::rename(work / d.name, cache_dir / d.name);
        fs::remove_all(work);
    }
    std::map<std::string, std::string> out;
    for (const auto& d : kDocs)
        out[d.name] = with_order_frames(read_bytes(cache_dir / d.name), photographs);
    return out;
}

}  // namespace kev::standin::demo
