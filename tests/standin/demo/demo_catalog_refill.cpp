/*
 * Builds an array of one entry: a backslash src path and a slash dst path.
 */
#include "standin/demo/demo_catalog_refill.h"

namespace kev::standin::demo {

nlohmann::json refill_portraits() {
    return nlohmann::json::array({{{"src", "album\\jpg\\IMG_0001.jpg"},
                                   {"dst", "album/sotr_photos/Соколова Анна Игоревна.jpg"}}});
}

}  // namespace kev::standin::demo
