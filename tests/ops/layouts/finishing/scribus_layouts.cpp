/*
 * Builds test layouts by running Scribus as a child process. The script below is written to the
 * working folder and takes its page count and paths from environment variables, so no path has to
 * be quoted into Python source. Success is judged from the exit code, the error output and the
 * saved file together. HOME is changed for the whole process, so it has to be set before the run
 * that should use it.
 */
#include "scribus_layouts.h"

#include <stdlib.h>

#include <fstream>

#include "platform/child_process.h"

namespace kev::ops::layouts::test {

namespace fs = std::filesystem;

namespace {

constexpr const char* kMakerScript = R"PY(import os
import scribus

pages = int(os.environ["KEV_PAGES"])
scribus.newDocument(scribus.PAPER_A4, (10, 10, 10, 10), scribus.PORTRAIT, 1,
                    scribus.UNIT_MILLIMETERS, scribus.PAGE_1, 0, pages)
for page in range(1, pages + 1):
    scribus.gotoPage(page)
    text = scribus.createText(20, 20, 150, 30)
    scribus.setText("Page %d" % page, text)
    frame = scribus.createImage(20, 60, 150, 150)
    scribus.loadImage(os.environ["KEV_IMAGE"], frame)
    scribus.setScaleImageToFrame(True, True, frame)
if not scribus.saveDocAs(os.environ["KEV_SLA"]):
    raise RuntimeError("not saved")
scribus.closeDoc()
)PY";

}  // namespace

void use_private_home(const fs::path& home) {
    fs::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
}

std::string make_layout_with_scribus(const fs::path& sla, const fs::path& image, int pages,
                                     const fs::path& work_dir) {
    const fs::path script = work_dir / "make_layout.py";
    // The temporary stream closes at the end of this statement, so the script is written out
    // before Scribus opens it.
    std::ofstream(script) << kMakerScript;
    platform::ChildCommand command;
    command.program = "scribus";
    command.args = {"-g", "-ns", "-py", script.string()};
    command.cwd = work_dir;
    command.set_env = {{"KEV_PAGES", std::to_string(pages)},
                       {"KEV_IMAGE", image.string()},
                       {"KEV_SLA", sla.string()}};
    command.default_env = {{"QT_QPA_PLATFORM", "offscreen"}};
    auto run = platform::run_child(command);
    if (!run)
        return "scribus did not start: " + run.error().message();
    // A missing document or a Python traceback counts as a failure even at exit code 0.
    if (run->exit_code != 0 || run->err.find("Traceback") != std::string::npos || !fs::exists(sla))
        return "scribus exit " + std::to_string(run->exit_code) + ": " + run->err;
    return {};
}

}  // namespace kev::ops::layouts::test
