// The calls of the photo upload, the copy lists, the finishing uploads, the processed photos
// of the AI retouch and the teachers' catalog fetch.
#include <fmt/format.h>

#include "api/api_client.h"
#include "util/json.h"

namespace kev::api {

using nlohmann::json;

namespace {

// The server's root: an API base without its last path segment.
std::string server_root(const std::string& api_base) {
    std::string base = api_base;
    while (!base.empty() && base.back() == '/') {
        base.pop_back();
    }
    const auto slash = base.rfind('/');
    const auto scheme_end = base.find("://");
    if (slash != std::string::npos && (scheme_end == std::string::npos || slash > scheme_end + 2)) {
        base.erase(slash);
    }
    return base;
}

}  // namespace

Result<json> ApiClient::post_photo_chunk(std::uint64_t album_id, const json& chunk) const {
    return post_photo_chunk_body(album_id, kev::json::dump_compact(chunk));
}

Result<json> ApiClient::post_photo_chunk_body(std::uint64_t album_id,
                                              const std::string& body) const {
    const std::string url = fmt::format("{}/{}/ptoserver", primary_base_, album_id);
    return send_parsed(url, [&](const std::string& routed) {
        http::Request r = build_api_request(*this, "POST", routed, std::nullopt, token_);
        r.headers.push_back({"Content-Type", "application/json"});
        r.body = body;
        // The service stores what a chunk carries: the upload, not the HTTP layer or the
        // failover, decides what of it to send again.
        r.once = true;
        return r;
    });
}

Result<json> ApiClient::start_portrait_search(std::uint64_t album_id) const {
    return request("GET", fmt::format("{}/runvin", album_id), std::nullopt);
}

Result<json> ApiClient::get_catalog() const {
    return request("GET", "getcat", std::nullopt);
}

Result<json> ApiClient::get_order_list(std::uint64_t album_id, const std::string& what) const {
    auto req = authorized_get(fmt::format("{}/{}/{}", site_base_, album_id, what));
    if (!req)
        return fail(std::move(req).error());
    return send_and_parse(*req);
}

Result<json> ApiClient::upload_template(std::uint64_t album_id, const std::string& bytes,
                                        const std::string& file_name) const {
    const std::string url = fmt::format("{}/{}/uploadtemplate", primary_base_, album_id);
    return send_parsed(url, [&](const std::string& routed) {
        return build_template_upload_request(*this, routed, bytes, file_name, "sla");
    });
}

Result<json> ApiClient::post_layout_pages(std::uint64_t album_id, const json& album) const {
    const std::string url = fmt::format("{}/{}/ltoserver", primary_base_, album_id);
    return send_parsed(url, [&](const std::string& routed) {
        return build_api_request(*this, "POST", routed, album, token_);
    });
}

Result<json> ApiClient::ai_ready_list(std::uint64_t album_id) const {
    return get_json(fmt::format("{}/{}/jpg/ready", primary_base_, album_id));
}

Result<std::string> ApiClient::download_ai_result(const std::string& file_name) const {
    return download(server_root(primary_base_) + "/ai/out/" + file_name);
}

Result<json> ApiClient::confirm_ai_results_taken(const json& photo_ids) const {
    return post_json(primary_base_ + "/jpg/consumed", json{{"photo_ids", photo_ids}});
}

}  // namespace kev::api
