// The orders next to the active one: album id → folder, read from their album.info files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>

#include <nlohmann/json.hpp>

namespace kev::ops::files {

using SiblingOrders = std::map<std::uint64_t, std::filesystem::path>;

// The folders beside order_folder (sorted by name bytes; the first folder keeps an id that
// occurs twice), the order folder itself left out.
SiblingOrders index_sibling_orders(const std::filesystem::path& order_folder);

// An album id as album.info holds it: a non-negative integer, or a text of decimal digits
// with an optional leading "+" that fits in 64 bits.
std::optional<std::uint64_t> album_id_value(const nlohmann::json& value);
// Only the JSON number form: a non-negative integer.
std::optional<std::uint64_t> album_id_value_number(const nlohmann::json& value);

}  // namespace kev::ops::files
