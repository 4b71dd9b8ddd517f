// Pages of an exported album: which files they are and the order they are printed and sent in.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace kev::ops::layouts {

// The number after the last "-" of the file's stem: 0 when the stem has no "-", when what
// follows it is empty or holds anything but the digits 0 to 9, or when it does not fit in
// 32 bits. "a-03.jpg" gives 3, "a-cover.jpg" and "cover.jpg" give 0.
std::uint32_t page_number(const std::filesystem::path& file);

// The files that lie directly in folder (the rest are passed over), stably sorted by page
// number, so that pages with the same number keep the order they came in.
std::vector<std::filesystem::path> pages_in_order(const std::filesystem::path& folder,
                                                  const std::vector<std::filesystem::path>& files);

}  // namespace kev::ops::layouts
