// A kit folder that cannot be replaced (a share mounted at album/!ready_to_print) gets the new
// kit's files in place of the earlier ones: first a whole copy inside it, then the earlier
// entries set aside and the new ones moved in, each a rename on the folder's own file system.
// Every stage leaves a hidden folder of the run's own inside the kit, so a run stopped midway
// is put back by the next one.
#pragma once

#include <filesystem>
#include <string>

#include "ops/engine/op_message.h"
#include "util/result.h"

namespace kev::ops::layouts {

// Copies the kit made in `made` into `kit` and puts it in place of what `kit` held, which is
// then deleted (a failure to delete it is logged). On failure `kit` holds what it held, and
// the error names the cause.
Result<bool, std::string> fill_kit_in_place(const std::filesystem::path& made,
                                            const std::filesystem::path& kit,
                                            const OpSender& sender);

// What a fill stopped midway left inside `kit`: the earlier entries go back where they were
// (said in a log line), the new ones and the run's folders are deleted. With the order's
// layout-job lock held.
void restore_stopped_kit_fill(const std::filesystem::path& kit, const OpSender& sender);

}  // namespace kev::ops::layouts
