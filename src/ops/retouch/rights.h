// Whether the site lets the order's new frames go to retouching, and at what price.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "api/api_client.h"

namespace kev::ops::retouch {

struct RetouchRights {
    std::optional<std::string> error;  // the request could not be made or failed on the site
    bool session_ended = false;        // the site no longer takes the sign-in (a 401, no token)
    std::optional<double> price;
    std::optional<std::string> reason;  // a reason code, or "сайт отказал в проверке"
    bool allowed = false;
    bool unlimited = false;
};

// GET "/lr/retouch/check?ids={album}&qty={frames, at least 1}" on the site API. The caller
// holds the client's lock.
RetouchRights check_retouch_rights(const api::ApiClient& client, std::uint64_t album_id,
                                   std::uint64_t frames);

// "{} ₽/кадр · всего {} ₽" for an allowed, priced send; empty when unlimited or
// unpriced.
std::string retouch_price_text(const RetouchRights& rights, std::uint64_t frames);

}  // namespace kev::ops::retouch
