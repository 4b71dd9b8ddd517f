// The event hub's addresses and the subscriber tokens that the client signs itself.
#pragma once

#include <string>
#include <string_view>

namespace kev::ops::layouts {

// A JSON Web Token (HS256) whose only claim is {"mercure":{"subscribe":[topic]}}, signed with
// the hub's subscriber key.
std::string mercure_subscriber_token(std::string_view topic, std::string_view key);

// Every byte other than ASCII letters and digits as "%XX" (upper-case hex).
std::string percent_encode_topic(std::string_view topic);

// The origin of the primary base (scheme and host, no path), then
// "/.well-known/mercure?topic=" and the encoded topic.
std::string job_hub_url(std::string_view primary_base, std::string_view topic);

}  // namespace kev::ops::layouts
