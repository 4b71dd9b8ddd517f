// The demo studio's orders on the service: one page of them, some in work, some finished,
// with their records as the service sends them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kev::standin::demo {

struct DemoOrder {
    std::uint64_t id;
    const char* title;
    const char* org_name;
    const char* org_address;
    const char* album_title;
    const char* status;
    std::uint64_t id_status;
    const char* tariff;
    int pay_need;
    int uch_cat;
};

// One page of the studio's orders: some in work, some finished.
const std::vector<DemoOrder>& demo_orders();

// The studio's user id on the service.
inline constexpr std::uint64_t DEMO_USER_ID = 77;

// The order of that id; nullptr when the studio has none.
const DemoOrder* find_order(std::uint64_t id);

// The order as the service lists it; `status` is the order's own unless a later step (the
// upload of its finished layouts) changed it.
nlohmann::json album_json(const DemoOrder& o, const std::string& status = {});
// The order's rights with its tariff, as getrights gives them.
nlohmann::json tariff_json(const DemoOrder& o);

// The ids of the studio's orders.
std::vector<std::uint64_t> demo_order_ids();

}  // namespace kev::standin::demo
