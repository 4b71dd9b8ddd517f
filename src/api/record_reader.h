// Field readers for the service's records: lenient about keys, strict about types.
// Internal to kev_api.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/result.h"

namespace kev::api::detail {

// One field: its key and how to take its value.
struct Field {
    const char* key;
    std::function<Status(const nlohmann::json&)> read;
};

// Reads an object (unknown keys skipped, missing keys left at their defaults, a duplicate
// key refused) or the array form (fields in order, shorter allowed, longer refused).
Status read_record(const nlohmann::json& value, const std::vector<Field>& fields);

Status read_u64(const nlohmann::json& v, std::uint64_t& out);
Status read_i64(const nlohmann::json& v, std::int64_t& out);
Status read_text(const nlohmann::json& v, std::string& out);
// Any JSON value as text: null gives null_text, a string itself, anything else its JSON.
void read_any_text(const nlohmann::json& v, std::string& out, const char* null_text);

}  // namespace kev::api::detail
