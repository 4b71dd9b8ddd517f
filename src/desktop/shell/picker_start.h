// Where the file dialogs open: never the program's working folder (often the source tree or
// the root), but a folder the user works in.
#pragma once

#include <filesystem>

#include "ops/engine/active_order.h"

namespace kev::desktop::shell {

// The user's home folder, where a dialog with nothing better to show opens.
std::filesystem::path home_folder();

// The order folder dialogs: the folder that holds the last active order (setup.dat's
// active_dir), so that its neighbours are at hand; else home.
std::filesystem::path order_picker_start(const std::filesystem::path& base_folder);

// The template upload: the order's album/albumlayouts, where the template jobs save; else the
// order folder itself; else home.
std::filesystem::path template_picker_start(const ops::ActiveOrder& order);

}  // namespace kev::desktop::shell
