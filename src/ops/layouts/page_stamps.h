// What the export saw of each page it moved into album/to_print and found whole: its size and
// the file's identity (inode, modification and change times). The kit and the upload take a
// page that still shows all of it as checked; any write to the page, a cut, or a copy by a
// tool that does not keep times changes the change time at least (no tool can set it), and
// the page is decoded again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kev::ops::layouts {

struct PageStamp {
    std::uint64_t size = 0;
    std::uint64_t inode = 0;
    std::int64_t mtime_ns = 0;
    std::int64_t ctime_ns = 0;
    bool operator==(const PageStamp&) const = default;
};

// By the page's path (lexically normal).
using PageStamps = std::map<std::filesystem::path, PageStamp>;

// The stamp of a plain file, not following a link; nothing for anything else.
std::optional<PageStamp> stamp_of(const std::filesystem::path& file);

// The pages among `files` (relative to to_print; jpg and jpeg only) that decode whole and did
// not change while they were checked. A page written again in the same tick of the file
// system's clock keeps its times, so the stamps are taken again once that clock, read in
// `clock_dir` (on the same file system), has passed them; a page it has not passed within a
// few seconds is left out, and all of them when the clock cannot be read.
PageStamps whole_page_stamps(const std::filesystem::path& to_print,
                             const std::vector<std::filesystem::path>& files,
                             const std::filesystem::path& clock_dir);

// The export's record text with the pages' stamps added beside what it holds; the text as it
// is when it is no JSON object.
std::string record_with_pages(std::string_view record, const std::filesystem::path& to_print,
                              const PageStamps& stamps);

// The stamps in the record in to_print; nothing when there is none, it does not read, or it
// holds no pages (an export of an earlier version).
PageStamps read_page_stamps(const std::filesystem::path& to_print);

}  // namespace kev::ops::layouts
