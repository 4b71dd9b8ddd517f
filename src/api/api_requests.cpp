// The generic request operations, the reply rule, request builders and user_error_text.
#include <fmt/format.h>
#include <algorithm>

#include "api/api_client.h"
#include "api/reply.h"
#include "util/digest.h"
#include "util/http/multipart.h"
#include "util/json.h"
#include "util/text.h"

namespace kev::api {

using nlohmann::json;

namespace {

// How a failed download names the status it was answered with.
constexpr const char* DOWNLOAD_STATUS_PREFIX = "HTTP ";

bool is_absolute_http(const std::string& path) {
    return path.rfind("http://", 0) == 0 || path.rfind("https://", 0) == 0;
}

// The header's value as text; a value with bytes outside visible ASCII counts as empty.
std::string content_type_of(const http::Response& r) {
    auto v = r.header("Content-Type");
    if (!v)
        return {};
    for (unsigned char c : *v) {
        if (c != '\t' && (c < 0x20 || c > 0x7E))
            return {};
    }
    return *v;
}

// The body as text, empty when reading it failed.
std::string body_text(const http::Response& r) {
    // A failed read raises no error here. A 2xx text reply then becomes an empty JSON string, and
    // an error reply keeps its status with an empty message.
    return r.body_error ? std::string() : r.body;
}

Result<json> parse_reply(const http::Response& r, bool mark_duplicates) {
    // Checked before the body is looked at, so a 401 gives the same session error that get_json
    // and post_json return when there is no token to send.
    if (r.status == 401)
        return fail(Error(ApiError::unauthorized()));
    if (r.status >= 200 && r.status <= 299) {
        if (text::contains(content_type_of(r), "json")) {
            // The read error has to come before parsing, because a body cut short can still be
            // valid JSON: "12" left over from "123" would pass as a number.
            if (r.body_error)
                return fail(Error(*r.body_error).context("сервер вернул не JSON"));
            auto v = mark_duplicates ? kev::json::parse_marking_duplicates(r.body)
                                     : kev::json::parse(r.body);
            if (!v)
                return fail(Error(v.error()).context("сервер вернул не JSON"));
            return std::move(*v);
        }
        // A 2xx reply of another type is wrapped as a JSON string, so a caller expecting an object
        // or array must check the type of the value it gets.
        return json(body_text(r));
    }
    std::string message = body_text(r);
    // The raw body stays the message unless it has a top-level "error" string: {"error":"no
    // album"} gives "no album", while {"error":5} is reported as it came.
    if (auto v = kev::json::read_top_members(message, {"error"})) {
        auto it = v->find("error");
        if (it != v->end() && it->is_string())
            message = it->get<std::string>();
    }
    const auto first = message.find_first_not_of(" \t\r\n\f\v");
    // The npos test covers an empty or all-blank message, which has no character to index. The
    // check runs on the extracted "error" text too, so markup inside that member is also replaced
    // by a page text.
    if (first != std::string::npos && message[first] == '<') {
        message = r.status == 502 || r.status == 504 ? GATEWAY_PAGE_REPLY_TEXT
                  : r.status == 503                  ? UNAVAILABLE_PAGE_REPLY_TEXT
                                                     : HTML_PAGE_REPLY_TEXT;
    }
    // The server's text reaches the terminal and the log: it must not move the cursor or
    // start a line of its own.
    return fail(Error(ApiError::http(r.status, text::escape_controls(message))));
}

// request_sent travels with the description, since a request that left and got no answer may
// already have been applied by the service, unlike one that failed before leaving.
Error network_error(const http::SendError& e) {
    return Error(ApiError::network(e.description, e.request_sent));
}

}  // namespace

namespace detail {
Result<json> parse_api_response_marked(const http::Response& response) {
    return parse_reply(response, true);
}
}  // namespace detail

Result<json> parse_api_response(const http::Response& response) {
    return parse_reply(response, false);
}

http::Request build_api_request(const ApiClient& client, const std::string& method,
                                const std::string& url, const std::optional<json>& body,
                                const std::optional<std::string>& token) {
    http::Request r;
    // Whatever is not exactly one of the three upper-case names goes out as DELETE, "get"
    // included. Callers must pass a checked upper-case method, as request_sent_as does.
    r.method = (method == "POST" || method == "GET" || method == "PUT") ? method : "DELETE";
    r.url = url;
    // An absent body and a JSON null differ: nullopt sends neither body nor Content-Type, which
    // lets post_photo_chunk_body add its own of both, while a null value is still written out as a
    // body.
    if (body) {
        r.body = kev::json::dump_compact(*body);
        r.headers.push_back({"Content-Type", "application/json"});
    }
    // The session token is only ever shown to the service's own servers.
    if (token && client.is_own_url(url))
        r.headers.push_back({"Authorization", "Bearer " + *token});
    return r;
}

http::Request build_template_upload_request(const ApiClient& client, const std::string& url,
                                            const std::string& bytes, const std::string& file_name,
                                            const std::string& part_name) {
    // The boundary must not occur inside the file's bytes, hence 256 random bits. Its length is 4
    // * 16 hex digits plus 3 hyphens, 67 characters, under the 70 that multipart allows.
    const std::string boundary =
        fmt::format("{:016x}-{:016x}-{:016x}-{:016x}", digest::random_u64(), digest::random_u64(),
                    digest::random_u64(), digest::random_u64());
    auto body = http::build_multipart({{part_name, file_name, "application/octet-stream", bytes}},
                                      boundary);
    http::Request r;
    r.method = "POST";
    r.url = url;
    r.headers.push_back({"Content-Type", body.content_type});
    r.body = std::move(body.bytes);
    if (client.token() && client.is_own_url(url)) {
        r.headers.push_back({"Authorization", "Bearer " + *client.token()});
    }
    return r;
}

Error no_connection_error(const http::SendError& error) {
    return Error(fmt::format("нет связи с сервером: {}", error.description));
}

// The address is checked before anything is sent. After that, a failure to get a reply becomes a
// network error, while a reply of whatever status goes through the reply rule.
Result<json> ApiClient::send_parsed(const std::string& url, const RequestBuilder& build) const {
    if (auto st = usable(url); !st)
        return fail(std::move(st).error());
    auto reply = send_with_failover(url, build);
    if (!reply)
        return fail(network_error(reply.error()));
    return parse_api_response(*reply);
}

Result<json> ApiClient::request(const std::string& method, const std::string& path,
                                const std::optional<std::string>& body) const {
    return request_sent_as(method, path, body, false);
}

Result<json> ApiClient::request_once(const std::string& method, const std::string& path,
                                     const std::optional<std::string>& body) const {
    return request_sent_as(method, path, body, true);
}

Result<json> ApiClient::request_sent_as(const std::string& method, const std::string& path,
                                        const std::optional<std::string>& body, bool once) const {
    std::string url;
    if (is_absolute_http(path)) {
        url = path;
    } else {
        // Exactly one slash is put between base and path, so "getcat" and "/getcat" give the same
        // URL.
        url = site_base_ + (path.rfind('/', 0) == 0 ? path : "/" + path);
    }
    const std::string m = text::ascii_upper(method);
    if (m != "GET" && m != "PUT" && m != "POST" && m != "DELETE") {
        return fail(fmt::format("неизвестный метод {}", m));
    }
    std::optional<json> value;
    // The text is parsed before sending, so invalid JSON fails here, and build_api_request writes
    // the value out again: the bytes sent may differ from the caller's in spacing.
    if (body) {
        auto parsed = kev::json::parse(*body);
        if (!parsed)
            return fail(Error(parsed.error()).context("тело не является валидным JSON"));
        value = std::move(*parsed);
    }
    // The lambda refers to this function's locals, so it must not be kept beyond the send_parsed
    // call. A missing token does not stop the request here, unlike in get_json; it goes without
    // Authorization.
    return send_parsed(url, [&](const std::string& u) {
        auto r = build_api_request(*this, m, u, value, token_);
        r.once = once;
        return r;
    });
}

Result<json> ApiClient::get_json(const std::string& url) const {
    if (!token_)
        return fail(Error(ApiError::unauthorized()));
    return send_parsed(url, [&](const std::string& u) {
        return build_api_request(*this, "GET", u, std::nullopt, token_);
    });
}

Result<json> ApiClient::post_json(const std::string& url, const json& value) const {
    if (!token_)
        return fail(Error(ApiError::unauthorized()));
    return send_parsed(url, [&](const std::string& u) {
        return build_api_request(*this, "POST", u, value, token_);
    });
}

// Returns raw bytes and bypasses the reply rule, so a 401 comes back as an "HTTP 401" text and not
// as the session error. No token is attached, even for the service's own servers.
Result<std::string> ApiClient::download(const std::string& url) const {
    if (auto st = usable(url); !st)
        return fail(std::move(st).error());
    auto reply = send_with_failover(url, [](const std::string& u) {
        http::Request r;
        r.method = "GET";
        r.url = u;
        return r;
    });
    if (!reply)
        return fail(no_connection_error(reply.error()));
    if (reply->status < 200 || reply->status > 299) {
        // The prefix and status must stay at the front of this text, because download_error_status
        // reads the number back from there.
        return fail(fmt::format("{}{} при скачивании {}", DOWNLOAD_STATUS_PREFIX,
                                http::status_with_reason(reply->status), url));
    }
    if (reply->body_error)
        return fail(*reply->body_error);
    return std::move(reply->body);
}

// Goes straight to the HTTP client with no failover, so the request is sent to the address it
// already carries.
Result<json> ApiClient::send_and_parse(const http::Request& request) const {
    if (auto st = usable(request.url); !st)
        return fail(std::move(st).error());
    auto reply = http_.send(request);
    if (!reply)
        return fail(network_error(reply.error()));
    return parse_api_response(*reply);
}

namespace {

// "404" as a status of its own: not a piece of a longer number (a port such as 40412) and not
// inside an address the text quotes (an order or photo numbered 404 in the path).
bool names_status_404(const std::string& lower) {
    std::string outside_urls = lower;
    for (const char* scheme : {"http://", "https://"}) {
        // Addresses are overwritten with blanks, not cut out, so the text on either side cannot
        // join into a new number. The blanking also moves the search on, as the same position no
        // longer matches.
        for (std::size_t at = outside_urls.find(scheme); at != std::string::npos;
             at = outside_urls.find(scheme, at)) {
            std::size_t end = outside_urls.find_first_of(" \t\n)\"'", at);
            if (end == std::string::npos)
                end = outside_urls.size();
            std::fill(outside_urls.begin() + std::ptrdiff_t(at),
                      outside_urls.begin() + std::ptrdiff_t(end), ' ');
        }
    }
    const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    for (std::size_t at = outside_urls.find("404"); at != std::string::npos;
         at = outside_urls.find("404", at + 1)) {
        // In "40412" the match at 0 is followed by "1" and is rejected; in "http 404 not found"
        // both neighbours are blanks and it counts. The bounds tests cover a match at either end
        // of the text.
        const bool digit_before = at > 0 && is_digit(outside_urls[at - 1]);
        const bool digit_after = at + 3 < outside_urls.size() && is_digit(outside_urls[at + 3]);
        if (!digit_before && !digit_after)
            return true;
    }
    return false;
}

}  // namespace

std::string user_error_text_of_message(const std::string& message) {
    // A refusal to send quotes the address it refused: it is no lost connection.
    if (is_settings_error(message))
        return message;
    const std::string lower = text::to_lower(message);
    static const char* const NETWORK_WORDS[] = {
        "url", "http",      "sending request", "connection refused",
        "dns", "timed out", "timeout",         "tcp"};
    bool network = false;
    for (const char* w : NETWORK_WORDS) {
        // These are substring matches, and "http" also catches the "HTTP " prefix of download's
        // errors. "HTTP 500 …" therefore ends as the no-connection text and "HTTP 404 …" as the
        // expired-data one.
        if (text::contains(lower, w)) {
            network = true;
            break;
        }
    }
    if (!network)
        return message;
    if (names_status_404(lower))
        return "данные на сервере уже недоступны (срок хранения истёк)";
    return "нет связи с сервером";
}

std::optional<std::uint16_t> download_error_status(const Error& error) {
    const std::string& top = error.top();
    const std::string_view prefix = DOWNLOAD_STATUS_PREFIX;
    if (top.rfind(prefix, 0) != 0)
        return std::nullopt;
    unsigned status = 0;
    std::size_t at = prefix.size();
    // Reads at most three digits: "HTTP 404 …" builds 4, 40, 404. With fewer, as in "HTTP 40", the
    // position check below gives no status. The largest value, 999, fits the 16-bit result.
    for (; at < top.size() && at < prefix.size() + 3 && top[at] >= '0' && top[at] <= '9'; ++at)
        status = status * 10 + static_cast<unsigned>(top[at] - '0');
    if (at != prefix.size() + 3)
        return std::nullopt;
    return static_cast<std::uint16_t>(status);
}

std::string user_error_text(const Error& error) {
    return user_error_text_of_message(error.top());
}

std::string user_error_text_of_http_error(const http::SendError& error) {
    return user_error_text_of_message(error.description);
}

}  // namespace kev::api
