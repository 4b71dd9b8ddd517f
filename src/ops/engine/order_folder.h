// Whether the active order's folder is still where the order was chosen. A step that works in
// the order folder refuses once the folder or its album.info is gone (renamed or moved while
// the window showed it, or since the command line's last step), rather than make the folder
// again, empty, at the old path and end as done. A step that finds it gone midway stops there
// and writes nothing more: no step makes the order folder or a parent of it
// (fileio::make_dirs_below).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace kev::ops {

// The refusal when the folder or its album.info is no longer there; nothing while both are.
// A folder that cannot be looked at (no permission) is not taken for gone.
std::optional<std::string> order_folder_moved_text(const std::filesystem::path& folder);

// What of the order folder was in place when a step began, so that the step can tell later,
// after a wait for the service or between its writes, that it is gone since.
class OrderPlace {
  public:
    explicit OrderPlace(std::filesystem::path folder);

    // Nothing while the folder, and the album.info it held at the start, are in place; else
    // the refusal, `midway` for a step that has done part of its work already.
    std::optional<std::string> moved(bool midway) const;
    const std::filesystem::path& folder() const { return folder_; }

  private:
    std::filesystem::path folder_;
    bool had_info_ = false;
};

}  // namespace kev::ops
