// One chunk of the photo upload: its body, written once as the photos are read, the POST to the
// primary file server with the reading of its outcome, and the one retry as two halves, which
// sends only what the service does not hold already.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/api_client.h"
#include "ops/engine/op_message.h"
#include "util/result.h"

namespace kev::ops::files {

// The comparison key of a photo: "{shoot}/to_site/{kind}/{name}", lower-cased.
std::string upload_key(const std::string& shoot, const char* kind, const std::string& name);

// The keys of the photos the service holds, from a getalbumphotos reply: its member names with
// "\" read as "/", lower-cased; a reply that is not an object holds none.
std::set<std::string> uploaded_set(const nlohmann::json& reply);

// A chunk's request body, "[", the photos separated by ",", "]", each photo
// {"data": base64, "hide": 0|1, "name": file name, "path": shoot folder} with its keys in byte
// order. The file's base64 is written straight into the body, so a photo's bytes are encoded
// once and never moved; the memory is kept from one chunk to the next.
class ChunkBody {
  public:
    void add(std::string_view bytes, bool hide, const std::string& name, const std::string& shoot,
             std::string key);
    std::size_t size() const { return keys_.size(); }
    bool empty() const { return keys_.empty(); }
    const std::vector<std::string>& keys() const { return keys_; }
    // The whole body.
    const std::string& text();
    // A body of the photos at these positions, in their order.
    std::string text_of(std::span<const std::size_t> photos) const;
    void clear();

  private:
    struct Span {
        std::size_t at = 0;
        std::size_t size = 0;
    };
    std::string body_;  // "[" and the photos; "]" while closed
    bool closed_ = false;
    std::vector<Span> spans_;
    std::vector<std::string> keys_;
};

// Posts one body. A dropped connection stays the client's network error (the retry asks for
// it); a 404 or 410 says the order's upload address is lost; a "quota" text is the quota's.
Status post_photo_chunk(const api::ApiClient& client, std::uint64_t album_id,
                        const std::string& body);

// How long the photos of a chunk whose reply never came are held back: a service still storing
// them lists them only once done, and a photo sent again meanwhile would be stored twice. They
// are held until the list shows them or `grace` has passed since the chunk left, the list being
// asked every `pause`. The clock is the wall clock, since a note of a chunk crosses processes.
struct ChunkSettle {
    std::chrono::milliseconds grace{std::chrono::minutes(2)};
    std::chrono::milliseconds pause{std::chrono::seconds(10)};
    // The clock and the wait between two lists; tests make both their own.
    std::function<std::chrono::system_clock::time_point()> now = [] {
        return std::chrono::system_clock::now();
    };
    std::function<void(std::chrono::milliseconds)> wait = [](std::chrono::milliseconds d) {
        std::this_thread::sleep_for(d);
    };

    // Until when a chunk that left at `left_at` is held back; never from a time to come.
    std::chrono::system_clock::time_point held_until(
        std::chrono::system_clock::time_point left_at) const {
        return std::min(left_at, now()) + grace;
    }
    // Waits the pause, or what is left of it before `until`.
    void wait_before_next_list(std::chrono::system_clock::time_point until) const;
};

// Told the keys of each request of a chunk just before it leaves: the whole chunk, then each
// half of its retry.
using ChunkLeaving = std::function<void(const std::vector<std::string>& keys,
                                        std::chrono::system_clock::time_point left_at)>;

// Whether a failure of post_photo_chunk_halving leaves open what the service stored: no reply
// came to a request that may have reached it, and its list could not say.
bool chunk_outcome_unknown(const Error& error);

// Posts the chunk; on a dropped connection retries it once as two halves (the second only
// after the first succeeded). Before anything of a request that reached the service is sent
// again, the service's list says which of its photos it stored (asked again as `settle` says
// while photos are missing); only the others are sent.
Status post_photo_chunk_halving(const api::ApiClient& client, std::uint64_t album_id,
                                ChunkBody& chunk, const OpSender& sender,
                                const ChunkSettle& settle = {}, const ChunkLeaving& leaving = {});

}  // namespace kev::ops::files
