/*
 * Reads a page number from the end of a file name and sorts an album's pages by it. The order is
 * numeric, so "a-9.jpg" comes before "a-10.jpg", and pages without a usable number count as 0 and
 * go ahead of page 1.
 */
#include "ops/layouts/page_order.h"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>

namespace kev::ops::layouts {

namespace {

// The name without its last "." and what follows; a name without a dot, or whose only dot
// is its first character, is its own stem.
std::string stem_of(const std::string& name) {
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return name;
    return name.substr(0, dot);
}

}  // namespace

std::uint32_t page_number(const std::filesystem::path& file) {
    const std::string stem = stem_of(file.filename().string());
    // The last dash counts: "a-2-03" gives 3.
    const auto dash = stem.rfind('-');
    if (dash == std::string::npos)
        return 0;
    const std::string digits = stem.substr(dash + 1);
    if (digits.empty())
        return 0;
    std::uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return 0;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Tested after each digit, so value is below 2^32 before the next multiply and cannot wrap
        // in 64 bits. 4294967295 is kept; 4294967296 gives 0.
        if (value > std::numeric_limits<std::uint32_t>::max())
            return 0;
    }
    return static_cast<std::uint32_t>(value);
}

std::vector<std::filesystem::path> pages_in_order(const std::filesystem::path& folder,
                                                  const std::vector<std::filesystem::path>& files) {
    std::vector<std::pair<std::uint32_t, std::filesystem::path>> numbered;
    for (const auto& f : files) {
        // Paths are compared as written, not looked up on disk: folder must be spelled as in
        // files, and a trailing slash on it would match nothing.
        if (f.parent_path() == folder)
            numbered.emplace_back(page_number(f), f);
    }
    std::stable_sort(numbered.begin(), numbered.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::filesystem::path> out;
    out.reserve(numbered.size());
    for (auto& [n, f] : numbered)
        out.push_back(std::move(f));
    return out;
}

}  // namespace kev::ops::layouts
