// Base64 with the standard alphabet and "=" padding.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kev::ops::files {

std::string base64_encode(std::string_view bytes);

// Strict decoding: only the alphabet, the length a multiple of four, padding only at the
// end and unused bits zero; anything else gives nothing.
std::optional<std::string> base64_decode_strict(std::string_view text);

}  // namespace kev::ops::files
