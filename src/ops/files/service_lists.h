// Members of the entries in the lists the copy operations read.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace kev::ops::files {

// A JSON text member, absent when missing or of another type.
const std::string* text_member(const nlohmann::json& object, const char* key);
// A non-empty text member.
const std::string* nonempty_text_member(const nlohmann::json& object, const char* key);

}  // namespace kev::ops::files
