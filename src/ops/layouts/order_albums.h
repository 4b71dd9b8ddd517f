// The order's albums as album/fiolist describes them (one mount.json each), and what the print
// kit and the layout upload check of their exported pages.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ops/layouts/mount_fields.h"

namespace kev::ops::layouts {

// Every file named exactly mount.json below fiolist, sorted by path.
std::vector<std::filesystem::path> mount_files(const std::filesystem::path& fiolist);

// The fields of one mount.json; nothing when it cannot be read or is not JSON.
std::optional<MountFields> read_mount(const std::filesystem::path& mount);

// The album's folder in album/to_print: "{name_album}_{user_id}_{id_album}".
std::string album_folder_name(const MountFields& f);

// The page count the order has for the album: `pages` read as a whole number; nothing when it
// is not one (the pages are then not counted against it).
std::optional<std::uint64_t> expected_pages(const MountFields& f);

// Whether the mount.json names the album whole: its name, paper and page count.
bool names_album_whole(const MountFields& f);

// A line for an album whose exported pages are not the count the order has (`expected`, when
// that is a number); `unreadable`, when not empty, names the pages that are there but do not
// read.
std::string short_album_line(const std::string& folder, const MountFields& f, std::uint64_t have,
                             std::optional<std::uint64_t> expected,
                             const std::string& unreadable = {});

}  // namespace kev::ops::layouts
