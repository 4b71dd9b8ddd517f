// One chunk of the photo upload: its JSON photos, the POST to the primary file server with
// the classification of its outcome, the one retry as two halves, and the channel notices.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "api/api_client.h"
#include "ops/engine/op_message.h"
#include "util/result.h"

namespace kev::ops {

struct ChunkNoConnection {
    std::string text;  // the send failure
};
struct ChunkHttpStatus {
    std::uint16_t status = 0;
};
struct ChunkOther {
    std::string text;
};
// Declared order: no connection, an address-lost status, anything else.
using ChunkError = std::variant<ChunkNoConnection, ChunkHttpStatus, ChunkOther>;

std::string chunk_error_text(const ChunkError& error);

// {"data": base64, "hide": 0|1, "name": file name, "path": shoot folder}
nlohmann::json make_upload_photo(const std::string& bytes, bool hide, const std::string& name,
                                 const std::string& shoot);

Result<void, ChunkError> post_photo_chunk(const api::ApiClient& client, std::uint64_t album_id,
                                          std::span<const nlohmann::json> photos);

// Posts the chunk; on a dropped connection retries it once as two halves (the second only
// after the first succeeded). The error is the text for the user.
Result<void, std::string> post_photo_chunk_halving(const api::ApiClient& client,
                                                   std::uint64_t album_id,
                                                   std::span<const nlohmann::json> photos,
                                                   const OpSender& sender);

// Moves the client's collected channel notices into the log, oldest first.
void forward_api_notices(const api::ApiClient& client, const OpSender& sender);

}  // namespace kev::ops
