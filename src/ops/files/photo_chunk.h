// One chunk of the photo upload: its JSON photos, the POST to the primary file server with
// the reading of its outcome, and the one retry as two halves.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

#include "api/api_client.h"
#include "ops/engine/op_message.h"
#include "util/result.h"

namespace kev::ops::files {

// {"data": base64, "hide": 0|1, "name": file name, "path": shoot folder}
nlohmann::json make_upload_photo(const std::string& bytes, bool hide, const std::string& name,
                                 const std::string& shoot);

// Posts the chunk. A dropped connection stays the client's network error (the retry asks for
// it); a 404 or 410 says the order's upload address is lost; a "quota" text is the quota's.
Status post_photo_chunk(const api::ApiClient& client, std::uint64_t album_id,
                        std::span<const nlohmann::json> photos);

// Posts the chunk; on a dropped connection retries it once as two halves (the second only
// after the first succeeded).
Status post_photo_chunk_halving(const api::ApiClient& client, std::uint64_t album_id,
                                std::span<const nlohmann::json> photos, const OpSender& sender);

}  // namespace kev::ops::files
