// The copy of one exported page into the print kit.
#pragma once

#include <filesystem>

#include "util/result.h"

namespace kev::ops::layouts {

// Copies src to target through a hidden temporary file beside it, renamed over target once
// complete, so a kit never holds half a page. The data is copied inside the kernel where the
// file system allows it; the copy keeps the source's modification time (best effort).
Status copy_page_into_kit(const std::filesystem::path& src, const std::filesystem::path& target);

}  // namespace kev::ops::layouts
