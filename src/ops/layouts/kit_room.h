// Room for a print kit: a new kit is written beside the earlier one and takes its place only
// once it is whole, so the disk it is written on needs room for both at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kev::ops::layouts {

// Why a new kit made of `new_pages` did not fit on the disk of `at` (where it was written),
// beside the earlier kit in `kit`, with `written` bytes of it still on that disk: the sizes of
// both kits and of the room, and how much more room to make where (the earlier kit's folders
// named when taking them away would be enough). Nothing when the disk has room for the new kit
// (whatever stopped it was something else), or when its room cannot be read.
std::optional<std::string> no_room_for_kit_text(const std::filesystem::path& at,
                                                const std::vector<std::filesystem::path>& new_pages,
                                                std::uint64_t written,
                                                const std::filesystem::path& kit);

// The bytes `files` take on their disk.
std::uint64_t bytes_on_disk(const std::vector<std::filesystem::path>& files);

// The kit's page files below `dir` (as kit_pages_below finds them), by their full paths; none
// when it cannot be listed.
std::vector<std::filesystem::path> kit_page_files(const std::filesystem::path& dir);

}  // namespace kev::ops::layouts
