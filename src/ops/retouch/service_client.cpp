#include "ops/retouch/service_client.h"

#include <fmt/format.h>

#include "ops/retouch/file_safety.h"
#include "util/json.h"

namespace kev::ops::retouch {

using nlohmann::json;

bool token_may_travel(const std::string& url) {
    const auto origin = http::origin_of(url);
    if (!origin) {
        return false;
    }
    if (origin->scheme == "https") {
        return true;
    }
    return origin->host == "127.0.0.1" || origin->host == "localhost" || origin->host == "::1" ||
           origin->host == "[::1]";
}

std::string retouch_base_of(const api::ApiClient& client) {
    std::string base = client.config().retouch_base;
    while (!base.empty() && base.back() == '/') {
        base.pop_back();
    }
    return base;
}

RetouchService::RetouchService(const api::ApiClient& client, std::string base)
    : client_(client), base_(std::move(base)) {}

Result<http::Request> RetouchService::authorized(const std::string& method,
                                                 const std::string& url) const {
    if (!client_.token()) {
        return fail(Error(ApiError::unauthorized()));
    }
    if (!token_may_travel(url)) {
        return fail(fmt::format(
            "адрес сервиса ретуши {} не защищён (нужен https) — токен сессии не отправлен", url));
    }
    http::Request r;
    r.method = method;
    r.url = url;
    r.headers.push_back({"Authorization", "Bearer " + *client_.token()});
    return r;
}

Result<json> RetouchService::submit(const SubmitBody& body) const {
    auto r = authorized("POST", base_ + "/retouch/submit");
    if (!r) {
        return fail(std::move(r).error());
    }
    r->headers.push_back({"Content-Type", body.content_type});
    r->body_source = body.source;
    return client_.send_and_parse(*r);
}

Result<json> RetouchService::status(const std::vector<std::string>& ids) const {
    auto r = authorized("GET", base_ + "/retouch/status?ids=" + encode_status_ids(ids));
    if (!r) {
        return fail(std::move(r).error());
    }
    return client_.send_and_parse(*r);
}

Result<json> RetouchService::health() const {
    auto r = authorized("GET", base_ + "/health");
    if (!r) {
        return fail(std::move(r).error());
    }
    return client_.send_and_parse(*r);
}

std::optional<RetouchCapacity> RetouchService::capacity() const {
    http::ClientOptions options;
    options.timeout = std::chrono::seconds(10);
    options.ca_file = client_.config().ca_file;
    auto http_client = http::Client::create(options);
    if (!http_client) {
        return std::nullopt;
    }
    http::Request r;
    r.url = base_ + "/retouch/capacity";
    auto reply = http_client->send(r);
    if (!reply || reply->body_error) {
        return std::nullopt;
    }
    return capacity_of(reply->body);
}

std::string RetouchService::free_space_note() const {
    auto reply = health();
    return reply ? free_space_note_of(*reply) : std::string();
}

FetchOutcome RetouchService::fetch_result(const std::string& out,
                                          const std::filesystem::path& folder,
                                          const std::string& name) const {
    auto url = result_address(base_, out);
    if (!url) {
        return {FetchOutcome::Kind::Failed, url.error().top()};
    }
    auto part = ResultPartFile::open(folder, name);
    if (!part) {
        return {FetchOutcome::Kind::Failed, part.error().top()};
    }
    http::Request r;
    r.url = *url;
    std::uint16_t status = 0;
    http::StreamHandlers handlers;
    handlers.on_head = [&](std::uint16_t s, const http::Headers&) {
        status = s;
        return s >= 200 && s <= 299;
    };
    handlers.on_data = [&](std::string_view chunk) { return part->append(chunk); };
    auto reply = client_.http().send_streamed(r, handlers);
    if (!reply) {
        return {FetchOutcome::Kind::Failed, "нет связи с сервером: " + reply.error().description};
    }
    status = reply->status;
    if (status == 404) {
        return {FetchOutcome::Kind::Expired,
                fmt::format("HTTP {} при скачивании {}", http::status_with_reason(status), *url)};
    }
    if (status < 200 || status > 299) {
        return {FetchOutcome::Kind::Failed,
                fmt::format("HTTP {} при скачивании {}", http::status_with_reason(status), *url)};
    }
    if (!part->error().empty()) {
        return {FetchOutcome::Kind::Failed, part->error()};
    }
    if (reply->body_error) {
        return {FetchOutcome::Kind::Failed, *reply->body_error};
    }
    auto committed = part->commit();
    if (!committed) {
        return {FetchOutcome::Kind::Failed, committed.error().top()};
    }
    return {FetchOutcome::Kind::Written, {}};
}

std::string classify_album_not_found(const api::ApiClient& client, std::uint64_t album_id) {
    return client.is_user_album(album_id) ? "not_found_foreign" : "not_found";
}

}  // namespace kev::ops::retouch
