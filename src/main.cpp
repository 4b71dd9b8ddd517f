// The process entry: fixes the base folder once, then runs one console command when there are
// arguments, or the desktop when there are none.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "cli/run_cli.h"
#include "desktop/run_gui.h"
#include "ops/engine/base_dir.h"
#include "platform/process.h"

namespace {

int run_desktop(const std::filesystem::path& base_dir) {
    const int status = kev::desktop::run_gui(base_dir);
    // Desktop workers are detached and may still hold shared state: end the process here,
    // before any static object is torn down under them.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(status);
}

}  // namespace

int main(int argc, char** argv) {
    kev::platform::set_console_utf8();
    const std::filesystem::path base_dir = kev::platform::base_dir();
    kev::ops::BASE_DIR.set(base_dir);

    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i)
        arguments.emplace_back(argv[i]);
    if (!arguments.empty()) {
        // Output then reaches the console that started the program, if there is one.
        if (kev::platform::attach_parent_console())
            kev::platform::set_console_utf8();
        return kev::cli::run_cli(arguments, base_dir);
    }
    kev::platform::hide_console_window();
    return run_desktop(base_dir);
}
