// The site API lists the copy and upload operations read: one GET with the session token,
// sent once (no failover) and read with the client's reply rule.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "api/api_client.h"
#include "util/result.h"

namespace kev::ops::files {

// GET site_base + "/" + id + "/" + what; no token gives the session error before sending.
Result<nlohmann::json> get_order_list(const api::ApiClient& client, std::uint64_t album_id,
                                      const std::string& what);

// A JSON text member, absent when missing or of another type.
const std::string* text_member(const nlohmann::json& object, const char* key);
// A non-empty text member.
const std::string* nonempty_text_member(const nlohmann::json& object, const char* key);

}  // namespace kev::ops::files
