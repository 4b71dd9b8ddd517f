// The order list of the order-choice window: which orders are in work, their order, the
// search over them and the rows the window shows. Qt-free.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "api/records.h"

namespace kev::desktop::orders {

struct OrderRow {
    std::string id;  // decimal
    std::string org_name;
    std::string status;
    std::string title;
    bool operator==(const OrderRow&) const = default;
};

// Keeps orders whose id_status is 1 or whose status is exactly "В работе", highest id first
// (stable for equal ids).
std::vector<api::Album> orders_in_work(std::vector<api::Album> first_page);

// The cached orders whose lower-cased title or org_name contains the trimmed, lower-cased
// needle; all of them for an empty needle. Cache order is kept.
std::vector<api::Album> search_orders(const std::vector<api::Album>& cache, std::string_view text);

std::vector<OrderRow> build_order_rows(const std::vector<api::Album>& records);

// A row's id as an unsigned decimal number: a leading "+" is accepted, anything that does
// not read as a number gives 0.
std::uint64_t parse_row_id(std::string_view id);

// The cached order with that id, if any.
const api::Album* find_order(const std::vector<api::Album>& cache, std::uint64_t id);

}  // namespace kev::desktop::orders
