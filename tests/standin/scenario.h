// Scripted stand-in behaviour read from JSON, shared by the standalone stand-in program and
// any test that prefers a scenario file to routes written in code.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "standin/standin.h"

namespace kev::standin {

// The reply a route object describes: status, content_type, body (text) or json (any
// value, sent compact), headers (object of texts), fault ("none", "hang",
// "close_mid_body", "stall_mid_body"), delay_ms.
std::optional<Reply> reply_from_json(const nlohmann::json& route, std::string* error);

// Adds the scenario's routes to the servers and stops the servers it lists under
// "stopped". Returns an error text, or nothing when the whole scenario applied.
std::optional<std::string> apply_scenario(ServiceStandin& services, const nlohmann::json& scenario);

// The server a scenario names: "site", "primary" or "reserve"; null for anything else.
Server* server_by_name(ServiceStandin& services, const std::string& name);

// One request as a JSON object for the request log: server, method, path, query, params,
// headers (lower-case names; repeated headers joined by ", "), body, and for multipart
// requests parts (name, file_name, content_type, size).
nlohmann::json request_to_json(const std::string& server, const RecordedRequest& request);

}  // namespace kev::standin
