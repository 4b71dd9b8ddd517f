/*
 * Filters, sorts and searches album records and turns them into display rows, with no state of its
 * own. Row ids are text, so a chosen row is led back to its record by parse_row_id and then
 * find_order.
 */
#include "desktop/orders/order_list.h"

#include <algorithm>

#include "util/text.h"

namespace kev::desktop::orders {

std::vector<api::Album> orders_in_work(std::vector<api::Album> first_page) {
    std::vector<api::Album> kept;
    for (auto& album : first_page) {
        // Either sign is enough: an id_status of 1 keeps the order whatever its status text says.
        if (album.id_status == 1 || album.status == "В работе")
            kept.push_back(std::move(album));
    }
    std::stable_sort(kept.begin(), kept.end(),
                     [](const api::Album& a, const api::Album& b) { return a.id > b.id; });
    return kept;
}

std::vector<api::Album> search_orders(const std::vector<api::Album>& cache, std::string_view text) {
    const std::string needle = text::to_lower(text::trim(text));
    // Text made only of spaces trims to nothing and so also returns the whole cache.
    if (needle.empty())
        return cache;
    std::vector<api::Album> out;
    for (const auto& album : cache) {
        if (text::to_lower(album.title).find(needle) != std::string::npos ||
            text::to_lower(album.org_name).find(needle) != std::string::npos) {
            out.push_back(album);
        }
    }
    return out;
}

std::vector<OrderRow> build_order_rows(const std::vector<api::Album>& records) {
    std::vector<OrderRow> rows;
    rows.reserve(records.size());
    for (const auto& album : records) {
        rows.push_back({std::to_string(album.id), album.org_name, album.status, album.title});
    }
    return rows;
}

std::uint64_t parse_row_id(std::string_view id) {
    // Text such as "abc" and a real "0" both give 0, so the caller cannot tell them apart.
    return kev::text::read_whole_number<std::uint64_t>(id).value_or(0);
}

// The pointer refers into the cache itself and is valid only while that vector is neither changed
// nor destroyed.
const api::Album* find_order(const std::vector<api::Album>& cache, std::uint64_t id) {
    for (const auto& album : cache) {
        if (album.id == id)
            return &album;
    }
    return nullptr;
}

}  // namespace kev::desktop::orders
