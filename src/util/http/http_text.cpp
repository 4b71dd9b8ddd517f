// Text helpers of the HTTP layer: header lookup, reason phrases and origins.
#include <algorithm>
#include <cctype>
#include <charconv>

#include "util/http/http_client.h"

namespace kev::http {

namespace {

// Only the 26 ASCII capitals change, so the result doesn't depend on the locale and the bytes of a
// UTF-8 character pass through as they are: 'Q' becomes 'q', while '-' and 0xD0 stay.
char lower_ascii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Compares without ASCII case. The size check comes first because the loop indexes b with
// positions of a; two empty views are equal.
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower_ascii(a[i]) != lower_ascii(b[i])) {
            return false;
        }
    }
    return true;
}

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), lower_ascii);
    return out;
}

}  // namespace

// The first match in list order wins, so a later header of the same name isn't seen. A header that
// is present with an empty value gives an empty string, which differs from nullopt for an absent
// one.
std::optional<std::string> find_header(const Headers& headers, std::string_view name) {
    for (const auto& h : headers) {
        if (iequals(h.name, name)) {
            return h.value;
        }
    }
    return std::nullopt;
}

// Builds the text "number reason": 404 gives "404 Not Found", and a code outside the table, such
// as 299, gives "299 <unknown status code>". The number is kept in both cases.
std::string status_with_reason(std::uint16_t status) {
    const char* reason = nullptr;
    switch (status) {
        case 100:
            reason = "Continue";
            break;
        case 101:
            reason = "Switching Protocols";
            break;
        case 102:
            reason = "Processing";
            break;
        case 103:
            reason = "Early Hints";
            break;
        case 200:
            reason = "OK";
            break;
        case 201:
            reason = "Created";
            break;
        case 202:
            reason = "Accepted";
            break;
        case 203:
            reason = "Non Authoritative Information";
            break;
        case 204:
            reason = "No Content";
            break;
        case 205:
            reason = "Reset Content";
            break;
        case 206:
            reason = "Partial Content";
            break;
        case 207:
            reason = "Multi-Status";
            break;
        case 208:
            reason = "Already Reported";
            break;
        case 226:
            reason = "IM Used";
            break;
        case 300:
            reason = "Multiple Choices";
            break;
        case 301:
            reason = "Moved Permanently";
            break;
        case 302:
            reason = "Found";
            break;
        case 303:
            reason = "See Other";
            break;
        case 304:
            reason = "Not Modified";
            break;
        case 305:
            reason = "Use Proxy";
            break;
        case 307:
            reason = "Temporary Redirect";
            break;
        case 308:
            reason = "Permanent Redirect";
            break;
        case 400:
            reason = "Bad Request";
            break;
        case 401:
            reason = "Unauthorized";
            break;
        case 402:
            reason = "Payment Required";
            break;
        case 403:
            reason = "Forbidden";
            break;
        case 404:
            reason = "Not Found";
            break;
        case 405:
            reason = "Method Not Allowed";
            break;
        case 406:
            reason = "Not Acceptable";
            break;
        case 407:
            reason = "Proxy Authentication Required";
            break;
        case 408:
            reason = "Request Timeout";
            break;
        case 409:
            reason = "Conflict";
            break;
        case 410:
            reason = "Gone";
            break;
        case 411:
            reason = "Length Required";
            break;
        case 412:
            reason = "Precondition Failed";
            break;
        case 413:
            reason = "Payload Too Large";
            break;
        case 414:
            reason = "URI Too Long";
            break;
        case 415:
            reason = "Unsupported Media Type";
            break;
        case 416:
            reason = "Range Not Satisfiable";
            break;
        case 417:
            reason = "Expectation Failed";
            break;
        case 418:
            reason = "I'm a teapot";
            break;
        case 421:
            reason = "Misdirected Request";
            break;
        case 422:
            reason = "Unprocessable Entity";
            break;
        case 423:
            reason = "Locked";
            break;
        case 424:
            reason = "Failed Dependency";
            break;
        case 426:
            reason = "Upgrade Required";
            break;
        case 428:
            reason = "Precondition Required";
            break;
        case 429:
            reason = "Too Many Requests";
            break;
        case 431:
            reason = "Request Header Fields Too Large";
            break;
        case 451:
            reason = "Unavailable For Legal Reasons";
            break;
        case 500:
            reason = "Internal Server Error";
            break;
        case 501:
            reason = "Not Implemented";
            break;
        case 502:
            reason = "Bad Gateway";
            break;
        case 503:
            reason = "Service Unavailable";
            break;
        case 504:
            reason = "Gateway Timeout";
            break;
        case 505:
            reason = "HTTP Version Not Supported";
            break;
        case 506:
            reason = "Variant Also Negotiates";
            break;
        case 507:
            reason = "Insufficient Storage";
            break;
        case 508:
            reason = "Loop Detected";
            break;
        case 510:
            reason = "Not Extended";
            break;
        case 511:
            reason = "Network Authentication Required";
            break;
        // Leaves reason null, which the return below turns into the placeholder text.
        default:
            break;
    }
    return std::to_string(status) + " " + (reason ? reason : "<unknown status code>");
}

std::optional<Origin> origin_of(std::string_view url) {
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) {
        return std::nullopt;
    }
    Origin o;
    o.scheme = lower(url.substr(0, scheme_end));
    std::uint16_t default_port = 0;
    if (o.scheme == "http") {
        default_port = 80;
    } else if (o.scheme == "https") {
        default_port = 443;
    } else {
        return std::nullopt;
    }
    std::string_view rest = url.substr(scheme_end + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    // Drops the user name and password. The last '@' is the divider, so "u:p@ss@host" still gives
    // "host".
    if (const auto at = rest.rfind('@'); at != std::string_view::npos) {
        rest = rest.substr(at + 1);
    }
    std::string_view host;
    std::string_view port_text;
    // An IPv6 address has colons of its own, so the port is looked for only behind the closing
    // bracket.
    if (!rest.empty() && rest.front() == '[') {
        const auto close = rest.find(']');
        if (close == std::string_view::npos) {
            return std::nullopt;
        }
        // The brackets stay part of the host: in "[::1]:8080" close is 4, host is "[::1]" and
        // after is ":8080".
        host = rest.substr(0, close + 1);
        const auto after = rest.substr(close + 1);
        if (!after.empty()) {
            // Only a port may follow the bracket; "[::1]x" is refused.
            if (after.front() != ':') {
                return std::nullopt;
            }
            port_text = after.substr(1);
        }
    } else {
        // Without a colon, npos makes substr return the whole text. An IPv6 address without
        // brackets, such as "::1", is cut at its first colon, leaves an empty host and is refused
        // below.
        const auto colon = rest.find(':');
        host = rest.substr(0, colon);
        if (colon != std::string_view::npos) {
            port_text = rest.substr(colon + 1);
        }
    }
    if (host.empty() || host == "[]") {
        return std::nullopt;
    }
    o.host = lower(host);
    o.port = default_port;
    // "host:" with nothing after the colon keeps the default port, just like "host".
    if (!port_text.empty()) {
        // Wider than the 16-bit port, so that 65536 reaches the range check instead of wrapping to
        // 0.
        unsigned value = 0;
        const auto* end = port_text.data() + port_text.size();
        const auto [ptr, ec] = std::from_chars(port_text.data(), end, value);
        // Three refusals: no digits or a number too big for unsigned (ec), leftover text as in
        // "80a" (ptr before end), and a value above 65535. The end pointer is passed explicitly
        // because a string_view has no terminating zero.
        if (ec != std::errc() || ptr != end || value > 65535) {
            return std::nullopt;
        }
        o.port = static_cast<std::uint16_t>(value);
    }
    return o;
}

}  // namespace kev::http
