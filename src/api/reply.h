// The reply rule with duplicate keys kept visible for the record readers. Internal to kev_api.
#pragma once

#include <nlohmann/json.hpp>

#include "util/http/http_client.h"
#include "util/result.h"

namespace kev::api::detail {

// parse_api_response, except that JSON objects holding a key twice carry the duplicate mark
// (see util/json.h), so that reading a record from them fails as it should.
Result<nlohmann::json> parse_api_response_marked(const http::Response& response);

}  // namespace kev::api::detail
