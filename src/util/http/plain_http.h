// Where plain http may carry a secret (a password, a session token): over https anything
// goes, since even a proxy sees only a tunnel; plain http only to the studio's own network
// (loopback, private and link-local addresses, and the host names the studio lists), and
// only directly or through a proxy that is such a host too.
#pragma once

#include <string>
#include <string_view>

namespace kev::http {

enum class PlainHttpRoute { Allowed, PublicHost, PublicProxy };

// listed_hosts: the studio's own host names (comma-, semicolon- or space-separated, compared
// without case). A URL that is not http:// or https:// counts as a public host.
PlainHttpRoute plain_http_route(std::string_view url, std::string_view listed_hosts = {});

// A lower-cased host (IPv6 in brackets) of the studio's own network, as above.
bool own_network_host(const std::string& host, std::string_view listed_hosts);

}  // namespace kev::http
