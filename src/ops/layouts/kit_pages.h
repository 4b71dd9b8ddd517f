// What of a print kit folder a kit wrote: the page files ("001-02.jpg") in its group folders
// (paper, then page count). A kit folder that is a share's or a disk's root holds more than
// that (lost+found, the lab's own files), and those are never a kit's to move or delete.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "util/result.h"

namespace kev::ops::layouts {

// Whether a file name is one the kit gives a page: three or more digits, "-", two or more
// digits, ".jpg".
bool is_kit_page_name(const std::string& name);

// The kit's page files below `root` (plain files two folders down, by a page's name), by their
// paths relative to it, sorted by name bytes; the runs' own folders at the top are passed over.
// A folder that cannot be listed fails the whole listing when `strict`, and is passed over
// otherwise (what cannot be listed cannot be moved either).
Result<std::vector<std::filesystem::path>> kit_pages_below(const std::filesystem::path& root,
                                                           bool strict);

// Whether anything but folders lies below `dir`; false when `dir` is not there.
Result<bool> holds_files(const std::filesystem::path& dir);

// Removes the group folders of `pages` (relative to `root`) that are empty, then their paper
// folders that are; anything else in them keeps them.
void remove_emptied_groups(const std::filesystem::path& root,
                           const std::vector<std::filesystem::path>& pages);

}  // namespace kev::ops::layouts
