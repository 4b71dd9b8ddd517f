/*
 * Maps album ids to order folders by going through the parent folder's entries and reading the id
 * from each one's album.info. A folder whose file cannot be read, is not a JSON object or has no
 * usable id is passed over in silence. An order folder without a usable parent, or a parent that
 * cannot be listed, gives an empty index, which looks the same as having no siblings.
 */
#include "ops/files/sibling_orders.h"

#include "util/file_io.h"
#include "util/json.h"
#include "util/text.h"

namespace kev::ops::files {

namespace fs = std::filesystem;

std::optional<std::uint64_t> album_id_value_number(const nlohmann::json& value) {
    // The parser stores 5 as unsigned and -5 as signed; 5.0 is a float and gives nothing, even
    // though its value is whole.
    if (value.is_number_unsigned()) {
        return value.get<std::uint64_t>();
    }
    if (value.is_number_integer()) {
        const auto v = value.get<std::int64_t>();
        return v >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(v)) : std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> album_id_value(const nlohmann::json& value) {
    if (value.is_number()) {
        return album_id_value_number(value);
    }
    if (!value.is_string()) {
        return std::nullopt;
    }
    return kev::text::read_whole_number<std::uint64_t>(value.get_ref<const std::string&>());
}

SiblingOrders index_sibling_orders(const fs::path& order_folder) {
    SiblingOrders index;
    std::error_code ec;
    fs::path self = fs::absolute(order_folder, ec).lexically_normal();
    if (ec) {
        return index;
    }
    // Normalising keeps a trailing separator: the parent of "/orders/12/" would be "/orders/12",
    // and the order's own subfolders would be indexed as its neighbours.
    if (!self.has_filename()) {
        self = self.parent_path();  // drop the trailing separator
    }
    const fs::path parent = self.parent_path();
    // The file system's root is its own parent and has no siblings.
    if (parent.empty() || parent == self) {
        return index;
    }
    auto entries = fileio::sorted_entries(parent);
    if (!entries) {
        return index;
    }
    for (const auto& entry : *entries) {
        if (!fs::is_directory(entry, ec) || entry.lexically_normal() == self) {
            continue;
        }
        auto text = fileio::read_file(entry / "album.info", fileio::os_error_text);
        if (!text) {
            continue;
        }
        auto parsed = kev::json::parse(*text);
        if (!parsed || !parsed->is_object()) {
            continue;
        }
        auto it = parsed->find("id");
        if (it == parsed->end()) {
            continue;
        }
        if (auto id = album_id_value(*it)) {
            index.emplace(*id, entry);  // the first folder found keeps the id
        }
    }
    return index;
}

}  // namespace kev::ops::files
