// The active order that the desktop saved: active_dir in setup.dat and its album.info.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "ops/engine/active_order.h"
#include "util/result.h"

namespace kev::cli {

Result<ops::ActiveOrder> cli_active_order(const std::filesystem::path& base_dir);

// A setup.dat that is there but gives no settings: the file and why, the active order it cost,
// and how a command-line user chooses one again. Absent when it reads or is not there at all.
std::optional<std::string> setup_dat_refusal(const std::filesystem::path& base_dir);

}  // namespace kev::cli
