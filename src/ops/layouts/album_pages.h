// The pages of an exported album as the upload and the print kit take them, and what keeps
// an album from print or from the service: a page that is gone, or one that does not decode
// to its end (what a full disk or a writer killed midway leaves).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ops/layouts/mount_fields.h"
#include "ops/layouts/page_stamps.h"

namespace kev::ops::layouts {

// The JPG files (jpg, jpeg, any case) that lie directly in the album folder and are plain
// files, in page order; a link is no page, whatever it leads to.
std::vector<std::filesystem::path> album_pages(const std::filesystem::path& album_dir);

// Whether a page's JPEG data decodes whole: the file read and decoded.
bool page_decodes_whole(const std::filesystem::path& page);
using PageCheck = std::function<bool(const std::filesystem::path&)>;

// The pages whose JPEG data does not decode whole, in the order given. A page that still
// shows the stamp the export checked it with (`checked`) is whole without a decode; every
// other one goes through `decodes`.
std::vector<std::filesystem::path> unreadable_pages(const std::vector<std::filesystem::path>& pages,
                                                    const PageStamps& checked = {},
                                                    const PageCheck& decodes = page_decodes_whole);

// The line for an album whose readable pages are fewer than the order has (or than it has
// pages, when the order's count is no number), naming the unreadable ones; nothing when the
// album is whole.
std::optional<std::string> incomplete_album_line(const std::string& folder, const MountFields& f,
                                                 const std::vector<std::filesystem::path>& pages,
                                                 const std::vector<std::filesystem::path>& bad);

}  // namespace kev::ops::layouts
