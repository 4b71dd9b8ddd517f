// Whether the active order's folder is still where the order was chosen. A step that works in
// the order folder refuses once the folder or its album.info is gone (renamed or moved while
// the window showed it, or since the command line's last step), rather than make the folder
// again, empty, at the old path and end as done.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace kev::ops {

// The refusal when the folder or its album.info is no longer there; nothing while both are.
// A folder that cannot be looked at (no permission) is not taken for gone.
std::optional<std::string> order_folder_moved_text(const std::filesystem::path& folder);

}  // namespace kev::ops
