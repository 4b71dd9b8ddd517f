// The demo service's selection layout: every uploaded frame is one child of the class, each
// under a name of its own, laid out in the order's album folder with its mount.json.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace kev::standin::demo {

// The demo album's page count: its mount.json says so, and the album build lays out as many.
inline constexpr int DEMO_ALBUM_PAGES = 6;

// A file name without its last extension ("IMG_0001.jpg" → "IMG_0001").
std::string stem_of(const std::string& name);

// n different children's names ("Фамилия Имя"), the same for the same n.
std::vector<std::string> child_names(std::size_t n);

struct SelectedOrder {
    std::string title;  // the order's title, also its album folder's name
    std::uint64_t id = 0;
    std::uint64_t user_id = 0;
};

// The reply of GET {id}/copysort for the uploaded frames ((shoot, file name) pairs, in name
// order): the album folder, its mount.json with the children's names, and one copy of each
// frame's retouched JPG under its child's name.
nlohmann::json selection_layout(const SelectedOrder& order,
                                const std::vector<std::pair<std::string, std::string>>& frames);

}  // namespace kev::standin::demo
