/*
 * Builds what a client needs to listen to one topic: the signed token and the hub address with the
 * topic encoded in its query.
 */
#include "ops/layouts/subscriber_token.h"

#include <nlohmann/json.hpp>

#include "util/base64.h"
#include "util/digest.h"
#include "util/json.h"
#include "util/text.h"

namespace kev::ops::layouts {

std::string mercure_subscriber_token(std::string_view topic, std::string_view key) {
    static constexpr std::string_view HEADER = R"({"alg":"HS256","typ":"JWT"})";
    // The explicit array() keeps a single topic a JSON list.
    const nlohmann::json claims{{"mercure", {{"subscribe", nlohmann::json::array({topic})}}}};
    std::string signing_input = base64::encode_url(HEADER);
    signing_input += '.';
    signing_input += base64::encode_url(json::dump_compact(claims));
    // The signature covers these exact encoded bytes, so the same string is returned in front of
    // it.
    const std::string signature = digest::hmac_sha256(key, signing_input);
    return signing_input + "." + base64::encode_url(signature);
}

std::string percent_encode_topic(std::string_view topic) {
    return text::percent_encode(topic);
}

std::string job_hub_url(std::string_view primary_base, std::string_view topic) {
    std::string_view origin = primary_base;
    if (const auto scheme = origin.find("://"); scheme != std::string_view::npos) {
        const auto path = origin.find_first_of("/?#", scheme + 3);
        if (path != std::string_view::npos)
            origin = origin.substr(0, path);
    }
    return std::string(origin) + "/.well-known/mercure?topic=" + percent_encode_topic(topic);
}

}  // namespace kev::ops::layouts
