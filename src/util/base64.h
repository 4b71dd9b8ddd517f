// base64 with the standard alphabet (padded) and the URL-safe alphabet without "=".
#pragma once

#include <string>
#include <string_view>

#include "util/result.h"

namespace kev::base64 {

std::string encode(std::string_view bytes);
// The same text appended to out, written in place (a request body built as it is read).
void encode_append(std::string& out, std::string_view bytes);
// Strict: only the standard alphabet, length a multiple of 4, "=" only as final padding,
// and unused bits of the last group zero.
Result<std::string> decode(std::string_view text);

std::string encode_url(std::string_view bytes);  // "-" and "_", no padding
Result<std::string> decode_url(std::string_view text);

}  // namespace kev::base64
