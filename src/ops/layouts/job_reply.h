// The job server's reply to a new job, read for what the run takes from it: the job id, and a
// short view of the reply for the error texts. A reply of tens of megabytes costs no more
// memory than its own text: no document of it is built.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kev::ops::layouts {

// The most characters of the reply an error text quotes.
inline constexpr std::size_t JOB_REPLY_SHOWN_CHARS = 300;

// The job id of a creation reply: a text as it is, an integer within the signed 64-bit range
// in decimal; nothing for anything else, an empty text, or a reply that is not a JSON object.
std::optional<std::string> job_id_of(const nlohmann::json& reply);
std::optional<std::string> job_id_in_reply(std::string_view body);

// The reply as compact JSON ("{}" for a reply that is not JSON), cut to JOB_REPLY_SHOWN_CHARS
// characters with "…" after the cut.
std::string shown_job_reply(std::string_view body);

}  // namespace kev::ops::layouts
