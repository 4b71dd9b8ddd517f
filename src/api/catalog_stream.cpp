// The getcat call with its body streamed: a catalog can be far larger than what the client
// holds in memory for an ordinary reply.
#include <algorithm>

#include "api/api_client.h"
#include "util/text.h"

namespace kev::api {

namespace {

// The reply rule's test for a JSON body: a 2xx status and a visible-ASCII Content-Type that
// holds "json".
bool is_json_reply(std::uint16_t status, const http::Headers& headers) {
    if (status < 200 || status > 299)
        return false;
    auto type = http::find_header(headers, "Content-Type");
    if (!type)
        return false;
    // One byte outside tab and 0x20–0x7E makes the whole value count as not JSON, even if "json"
    // stands elsewhere in it.
    for (unsigned char c : *type) {
        if (c != '\t' && (c < 0x20 || c > 0x7E))
            return false;
    }
    return text::contains(*type, "json");
}

// Gives nothing both for a missing header and for one that is no whole number; the size limit then
// rests on the bytes counted as they arrive.
std::optional<std::uint64_t> content_length(const http::Headers& headers) {
    auto v = http::find_header(headers, "Content-Length");
    if (!v)
        return std::nullopt;
    return text::read_whole_number<std::uint64_t>(*v);
}

}  // namespace

// The head decides between two paths: a JSON reply goes to on_data chunk by chunk, any other is
// gathered in whole and given to parse_api_response. A stream that ended early is still a
// successful Result, so the caller must look at kind before using what on_data has received.
Result<CatalogStreamEnd> ApiClient::stream_catalog(
    const std::function<bool(std::string_view)>& on_data, std::uint64_t max_bytes) const {
    if (auto st = usable(site_base_); !st)
        return fail(std::move(st).error());
    http::Request request =
        build_api_request(*this, "GET", site_base_ + "/getcat", std::nullopt, token_);
    request.timeout = std::chrono::milliseconds(0);  // none: a large catalog takes its time
    request.idle_timeout = timeouts_.request;

    CatalogStreamEnd end;
    bool streaming = false;
    bool too_large = false;
    bool stopped = false;
    http::Response whole;  // any reply that is not streamed
    const std::size_t whole_limit = http_.options().max_body_bytes;
    bool whole_too_large = false;

    http::StreamHandlers handlers;
    handlers.on_head = [&](std::uint16_t status, const http::Headers& headers) {
        streaming = is_json_reply(status, headers);
        end.declared = content_length(headers);
        // A declared length over the limit ends the transfer before on_data sees a byte.
        if (streaming && end.declared && *end.declared > max_bytes) {
            too_large = true;
            return false;
        }
        return true;
    };
    handlers.on_data = [&](std::string_view chunk) {
        if (!streaming) {
            // The min keeps the unsigned subtraction from wrapping. With a limit of 10 and 8 bytes
            // held, 2 are left, so a chunk of 3 is refused whole.
            if (chunk.size() > whole_limit - std::min(whole_limit, whole.body.size())) {
                whole_too_large = true;
                return false;
            }
            whole.body.append(chunk);
            return true;
        }
        // received grows only past this check, so it stays within max_bytes and the difference
        // cannot wrap, as a sum could. With a limit of 100 and 90 received, a chunk of 10 passes
        // and one of 11 does not.
        if (chunk.size() > max_bytes - end.received) {
            too_large = true;
            return false;
        }
        // Counted before the call, so received includes a chunk that on_data refuses.
        end.received += chunk.size();
        if (!on_data(chunk)) {
            stopped = true;
            return false;
        }
        return true;
    };

    auto reply = http_.send_streamed(request, handlers);
    if (!reply)
        return fail(
            Error(ApiError::network(reply.error().description, reply.error().request_sent)));

    if (!streaming) {
        whole.status = reply->status;
        whole.headers = reply->headers;
        whole.body_error = reply->body_error;
        if (whole_too_large)
            whole.body_error = "ответ сервера слишком большой";
        auto value = parse_api_response(whole);
        if (!value)
            return fail(std::move(value).error());
        end.kind = CatalogStreamEnd::Kind::NotJson;
        end.value = std::move(*value);
        return end;
    }
    // The handlers' own flags come before body_error, so a stop decided here is reported as such
    // whatever else the reply carries.
    if (too_large) {
        end.kind = CatalogStreamEnd::Kind::TooLarge;
    } else if (stopped) {
        end.kind = CatalogStreamEnd::Kind::Stopped;
    } else if (reply->body_error) {
        // The kind hangs on the words "timed out" in the error text; other wording turns a timeout
        // into CutShort.
        end.kind = text::contains(*reply->body_error, "timed out")
                       ? CatalogStreamEnd::Kind::TimedOut
                       : CatalogStreamEnd::Kind::CutShort;
    } else {
        end.kind = CatalogStreamEnd::Kind::Complete;
    }
    return end;
}

}  // namespace kev::api
