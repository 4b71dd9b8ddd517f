// The checks and the encoding a request gets before libcurl sees it, and the text of a body
// over its limit. Internal to the HTTP client.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kev::http::detail {

std::string too_large_text(std::size_t limit);
// Upper-case letters only.
bool valid_method(const std::string& method);
std::string encode_url(const std::string& url);
bool has_line_break(std::string_view s);
bool valid_header_name(std::string_view s);

}  // namespace kev::http::detail
