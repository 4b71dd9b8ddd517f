/*
 * Picks the proxy for a URL from environment variables and extracts the host from a proxy address,
 * both by way of origin_of. The environment is read anew on each call.
 */
#include "util/http/proxy.h"

#include <cstdlib>

#include "util/http/http_client.h"

namespace kev::http {

namespace {

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

bool loopback_host(const std::string& host) {
    return host == "127.0.0.1" || host == "[::1]" || host == "localhost";
}

}  // namespace

std::string proxy_for(std::string_view url) {
    const auto origin = origin_of(url);
    if (!origin || loopback_host(origin->host)) {
        return {};
    }
    std::string proxy = origin->scheme == "http" ? env("http_proxy") : env("https_proxy");
    if (proxy.empty() && origin->scheme == "https") {
        proxy = env("HTTPS_PROXY");
    }
    // Reached for both schemes once their own variables are unset or empty.
    if (proxy.empty()) {
        proxy = env("all_proxy");
    }
    if (proxy.empty()) {
        proxy = env("ALL_PROXY");
    }
    return proxy;
}

std::string proxy_host(std::string_view proxy) {
    // The proxy's own scheme is swapped for http, because origin_of refuses others such as
    // socks5h.
    if (const auto scheme = proxy.find("://"); scheme != std::string_view::npos) {
        proxy.remove_prefix(scheme + 3);
    }
    const auto origin = origin_of("http://" + std::string(proxy));
    return origin ? origin->host : std::string();
}

}  // namespace kev::http
