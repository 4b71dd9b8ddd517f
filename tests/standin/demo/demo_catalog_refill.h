// What the demo service adds to an order's teacher portrait list for the catalog refill: a
// teacher the studio photographed in the order itself, whose portrait is one of the order's
// own frames under album/jpg (the service's catalog has no photo of her, so no src_url).
#pragma once

#include <nlohmann/json.hpp>

namespace kev::standin::demo {

// Elements for the "files" array of the order's copysortfilessotr reply.
nlohmann::json refill_portraits();

}  // namespace kev::standin::demo
