// A kit folder that cannot be replaced (a share mounted at album/!ready_to_print) gets the new
// kit's pages in place of the earlier ones: first a whole copy inside it, then the earlier
// pages set aside and the new ones moved in, each a rename on the folder's own file system.
// Only what a kit wrote moves (its page files and group folders); the folder's other entries
// stay as they are. Every stage leaves a hidden folder of the run's own inside the kit, whose
// name says how far the run came, so a run stopped midway is settled by the next one.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "ops/engine/op_message.h"
#include "ops/layouts/kit_swap.h"
#include "util/result.h"

namespace kev::ops::layouts {

// Copies the kit made in `made` into `kit` and puts its pages in place of the earlier kit's,
// which are then deleted. On failure `kit` holds what it held, and the error names the cause.
Result<KitPlaced, std::string> fill_kit_in_place(const std::filesystem::path& made,
                                                 const std::filesystem::path& kit,
                                                 const KitSwapSteps& steps);

// What a fill stopped midway left inside `kit`, with the order's layout-job lock held. The
// earlier pages go back when the new kit was not yet whole in place, and are deleted when it
// was; each is said in a log line. Nothing, or the refusal when that cannot be done or decided
// (nothing is then changed that the refusal does not name).
std::optional<std::string> settle_stopped_kit_fill(const std::filesystem::path& kit,
                                                   const OpSender& sender,
                                                   const KitSwapSteps& steps);

}  // namespace kev::ops::layouts
