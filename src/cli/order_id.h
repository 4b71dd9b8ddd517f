// Order ids as users type them: leading "#" marks and one "+" are allowed.
#pragma once

#include <cstdint>
#include <string>

#include "util/result.h"

namespace kev::cli {

// "ID должен быть числом, получили «{}»" for anything but an unsigned 64-bit number.
Result<std::uint64_t> parse_order_id(const std::string& text);

// Decimal digits, optionally after one "+", that fit the type; nothing else.
bool parse_unsigned(std::string_view text, std::uint64_t max, std::uint64_t& out);

}  // namespace kev::cli
