// The print kit: a fresh copy of every exported album page in album/!ready_to_print, one
// folder per paper and page count, each page named by its album's number in the kit and its
// page number.
#pragma once

#include <filesystem>

#include "ops/engine/op_message.h"
#include "ops/layouts/kit_swap.h"

namespace kev::ops::layouts {

// Works on local files only; sends log lines and one Done, no progress.
void make_print_kit(const std::filesystem::path& order_dir, const OpSender& sender);
// The same with the swap's file system steps given.
void make_print_kit(const std::filesystem::path& order_dir, const OpSender& sender,
                    const KitSwapSteps& steps);

}  // namespace kev::ops::layouts
