// The desktop entry: builds the main window, confirms the saved session, runs the UI loop.
#pragma once

#include <filesystem>

namespace kev::desktop {

// Runs the desktop until the user quits and returns the process status. The process must
// end right after (workers are detached and may still hold shared state).
int run_gui(const std::filesystem::path& base_folder);

}  // namespace kev::desktop
