// JSON from outside: the JSON reader with its depth limit, the album.info and rights records,
// the reply rule of every API call, and the members the copy operations read from replies.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "api/api_client.h"
#include "api/records.h"
#include "ops/files/service_lists.h"
#include "ops/files/sibling_orders.h"
#include "util/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)kev::api::album_from_json_text(text);
    (void)kev::api::tariff_from_json_text(text);

    kev::http::Response reply;
    reply.status = size > 0 && data[0] < 0x20 ? 500 : 200;
    reply.headers.push_back({"Content-Type", "application/json"});
    reply.body = std::string(text);
    (void)kev::api::parse_api_response(reply);

    auto parsed = kev::json::parse_marking_duplicates(text);
    if (!parsed)
        return 0;
    // What was read back must write out and read again: the writers walk it recursively.
    const std::string again = kev::json::dump_pretty(*parsed);
    if (!kev::json::parse(again))
        __builtin_trap();
    (void)kev::api::album_from_json(*parsed);
    (void)kev::api::tariff_from_json(*parsed);
    (void)kev::ops::files::album_id_value(*parsed);
    (void)kev::ops::files::album_id_value_number(*parsed);
    if (parsed->is_object()) {
        (void)kev::ops::files::text_member(*parsed, "path");
        (void)kev::ops::files::nonempty_text_member(*parsed, "name");
        (void)kev::api::lookup_quota(*parsed, "1");
    }
    if (auto album = kev::api::album_from_json(*parsed)) {
        if (!kev::api::album_from_json_text(kev::api::album_info_text(*album)))
            __builtin_trap();  // an album.info we write must read back
    }
    return 0;
}
