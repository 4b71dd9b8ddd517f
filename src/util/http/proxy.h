// The proxy a request goes through. The client sets it on every request itself rather than
// leave it to libcurl, so that a caller that checks where a request goes (a token over plain
// http) checks the route the bytes really take.
#pragma once

#include <string>
#include <string_view>

namespace kev::http {

// The proxy from the environment for url, as libcurl reads it: "http_proxy" for http (never
// the upper-case name, which a web server may set from a request header), "https_proxy" or
// "HTTPS_PROXY" for https, else "all_proxy" or "ALL_PROXY"; empty values count as unset.
// Empty for loopback hosts (127.0.0.1, ::1, localhost), which never go through a proxy.
std::string proxy_for(std::string_view url);

// The lower-cased host of a proxy address ("host:port", "http://user:pw@host:port",
// "socks5h://[fd00::1]:1080"; IPv6 in brackets); empty when it has none.
std::string proxy_host(std::string_view proxy);

}  // namespace kev::http
