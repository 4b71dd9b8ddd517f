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

// The albums whose readable pages are not as many as the order has (any page that does not
// read, none at all, or when the order's count is a number, fewer or more than it: the kit's
// folder tells the print lab the count), one line each, in the order they were added.
class PageCountCheck {
  public:
    // `pages` are the album's pages (none when its folder is missing), `bad` those of them
    // that do not read.
    void add(const std::string& folder, const MountFields& f,
             const std::vector<std::filesystem::path>& pages,
             const std::vector<std::filesystem::path>& bad);
    bool whole() const { return lines_.empty(); }
    // "не хватает страниц:" (or, when an album has more pages than the order, "число страниц
    // не совпадает с заказом:") and the lines, each ending in a line break; empty when whole.
    std::string refusal() const;

  private:
    std::string lines_;
    bool more_ = false;
};

}  // namespace kev::ops::layouts
