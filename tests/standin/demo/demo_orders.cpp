/*
 * Keeps a fixed table of orders and turns a row into the JSON that the site sends. The table
 * itself never changes: a status that moves on while the service runs is held by the caller and
 * handed in when the row is rendered.
 */
#include "standin/demo/demo_orders.h"

namespace kev::standin::demo {

using nlohmann::json;

const std::vector<DemoOrder>& demo_orders() {
    // Built on the first call and kept until the program ends, so the addresses that find_order
    // hands out stay valid.
    static const std::vector<DemoOrder> orders = {
        {4101, "11А выпуск 2027", "Гимназия № 5", "г. Тверь, ул. Советская, 12", "Классика 30×30",
         "В работе", 1, "Стандарт", 0, 1},
        {4102, "4Б выпуск 2027", "Школа № 17", "г. Тверь, пр. Победы, 3", "Мягкая обложка",
         "В работе", 1, "Эконом", 0, 0},
        {4103, "9В выпуск 2027", "Лицей № 2", "г. Тверь, ул. Горького, 40", "Планшет", "Съёмка", 1,
         "Стандарт", 5400, 1},
        {4099, "11Б выпуск 2026", "Гимназия № 5", "г. Тверь, ул. Советская, 12", "Классика 30×30",
         "В работе", 3, "Премиум", 0, 1},
        {4012, "4А выпуск 2026", "Школа № 17", "г. Тверь, пр. Победы, 3", "Мягкая обложка", "Архив",
         7, "Эконом", 0, 0},
        {3990, "11В выпуск 2025", "Лицей № 2", "г. Тверь, ул. Горького, 40", "Классика 30×30",
         "Архив", 7, "Стандарт", 0, 1},
    };
    return orders;
}

const DemoOrder* find_order(std::uint64_t id) {
    for (const auto& o : demo_orders())
        if (o.id == id)
            return &o;
    // An unknown id is an ordinary result, so callers test for nullptr before using the order.
    return nullptr;
}

json album_json(const DemoOrder& o, const std::string& status) {
    // An empty `status` falls back to the table's text. Only that text can be replaced; id_status
    // stays the row's own.
    return json{{"id", o.id},
                {"title", o.title},
                {"org_name", o.org_name},
                {"org_address", o.org_address},
                {"album_title", o.album_title},
                {"status", status.empty() ? std::string(o.status) : status},
                {"id_status", o.id_status},
                {"city_id", 69},
                {"org_id", o.id / 10},
                {"start_date", "2026-09-01"}};
}

json tariff_json(const DemoOrder& o) {
    // The two sums follow pay_need: order 4103 has 12500 due and 7100 paid, which leaves its 5400,
    // while the rest have 9800 of 9800 and owe 0. Note that ua_pay_sum is a string and pay_sum a
    // number.
    return json{{"title", o.tariff},
                {"price", 1500},
                {"uch_make", o.uch_cat},
                {"aicrop", 1},
                {"ailr", 1},
                {"retouch_access", 1},
                {"uch_cat", o.uch_cat},
                {"active", 1},
                {"isdemo", 0},
                {"ua_pay_sum", o.pay_need > 0 ? "12500.00" : "9800.00"},
                {"pay_sum", o.pay_need > 0 ? 7100 : 9800},
                {"pay_need", o.pay_need},
                {"isfree", 0},
                {"quota", json{{"teachers", {{"limit", 40}, {"used", 6}}},
                               {"cat_photos", {{"limit", 400}, {"used", 52}}}}}};
}

std::vector<std::uint64_t> demo_order_ids() {
    std::vector<std::uint64_t> ids;
    for (const auto& o : demo_orders())
        ids.push_back(o.id);
    return ids;
}

}  // namespace kev::standin::demo
