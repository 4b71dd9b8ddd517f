// The active order that the desktop saved: active_dir in setup.dat and its album.info.
#pragma once

#include <filesystem>

#include "ops/engine/active_order.h"
#include "util/result.h"

namespace kev::cli {

Result<ops::ActiveOrder> cli_active_order(const std::filesystem::path& base_dir);

}  // namespace kev::cli
