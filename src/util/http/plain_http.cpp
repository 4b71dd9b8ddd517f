/*
 * Decides whether a URL may be reached over plain http, by sorting the target host, and then the
 * proxy in front of it, into own network or public. Hosts are judged by their text alone: literal
 * addresses by range, names by "localhost" or the caller's list, with no DNS lookup.
 */
#include "util/http/plain_http.h"

#include <arpa/inet.h>

#include <algorithm>

#include "util/http/http_client.h"
#include "util/http/proxy.h"
#include "util/text.h"

namespace kev::http {

namespace {

// b holds the address in network order. The mask covers 172.16 to 172.31: 20 & 0xF0 is 16, but 32
// & 0xF0 is 32.
bool private_v4(const unsigned char* b) {
    return b[0] == 127 || b[0] == 10 || (b[0] == 172 && (b[1] & 0xF0) == 16) ||
           (b[0] == 192 && b[1] == 168) || (b[0] == 169 && b[1] == 254);
}

bool private_address(std::string host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    // inet_pton takes no zone, so "fe80::1%eth0" is cut to "fe80::1".
    if (const auto zone = host.find('%'); zone != std::string::npos) {
        host.resize(zone);
    }
    unsigned char b[16] = {};
    if (::inet_pton(AF_INET, host.c_str(), b) == 1) {
        return private_v4(b);
    }
    if (::inet_pton(AF_INET6, host.c_str(), b) != 1) {
        return false;
    }
    static const unsigned char loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    if (std::equal(b, b + 16, loopback)) {
        return true;
    }
    if ((b[0] & 0xFE) == 0xFC || (b[0] == 0xFE && (b[1] & 0xC0) == 0x80)) {
        return true;  // unique local fc00::/7, link-local fe80::/10
    }
    static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    return std::equal(b, b + 12, mapped) && private_v4(b + 12);
}

// host must already be lower-cased, since only the list items are lowered here.
bool listed(const std::string& host, std::string_view hosts) {
    std::string item;
    for (std::size_t i = 0; i <= hosts.size(); ++i) {
        // One step past the end acts as a comma, so the last item is compared too.
        const char ch = i < hosts.size() ? hosts[i] : ',';
        if (ch == ',' || ch == ' ' || ch == '\t' || ch == ';') {
            if (!item.empty() && text::ascii_lower(item) == host) {
                return true;
            }
            item.clear();
        } else {
            item += ch;
        }
    }
    return false;
}

}  // namespace

bool own_network_host(const std::string& host, std::string_view listed_hosts) {
    return host == "localhost" || private_address(host) || listed(host, listed_hosts);
}

PlainHttpRoute plain_http_route(std::string_view url, std::string_view listed_hosts) {
    const auto origin = origin_of(url);
    if (!origin) {
        return PlainHttpRoute::PublicHost;
    }
    if (origin->scheme == "https") {
        return PlainHttpRoute::Allowed;
    }
    if (!own_network_host(text::ascii_lower(origin->host), listed_hosts)) {
        return PlainHttpRoute::PublicHost;
    }
    const std::string proxy = proxy_for(url);
    // No proxy means a direct connection. A proxy whose host can't be read gives an empty name,
    // which counts as public.
    if (!proxy.empty() && !own_network_host(proxy_host(proxy), listed_hosts)) {
        return PlainHttpRoute::PublicProxy;
    }
    return PlainHttpRoute::Allowed;
}

}  // namespace kev::http
