/*
 * Builds the JSON body of a photo chunk, posts it and, when the connection drops, works out what
 * still has to be sent. A network failure of the whole post leaves a list of photo positions, cut
 * down by the service's own list when the reply was lost, and these go out again as one or two
 * parts copied from the same body. Positions index spans_ and keys_ alike, so the chunk must stay
 * unchanged while a post runs. Failures travel as Error values, and chunk_outcome_unknown later
 * reads from them whether the service may hold the photos.
 */
#include "ops/files/photo_chunk.h"

#include <algorithm>
#include <numeric>

#include <fmt/format.h>

#include "util/base64.h"
#include "util/json.h"
#include "util/text.h"

namespace kev::ops::files {

// Must fold names as uploaded_set does, since the two are compared as plain strings: shoot "S1",
// kind "jpg" and name "A.JPG" give "s1/to_site/jpg/a.jpg".
std::string upload_key(const std::string& shoot, const char* kind, const std::string& name) {
    return text::to_lower(fmt::format("{}/to_site/{}/{}", shoot, kind, name));
}

std::set<std::string> uploaded_set(const nlohmann::json& reply) {
    std::set<std::string> out;
    if (!reply.is_object()) {
        return out;
    }
    for (const auto& [name, value] : reply.items()) {
        std::string key = name;
        // A name listed as "S1\to_site\jpg\A.JPG" would otherwise match no key from upload_key,
        // and its photo would count as missing.
        std::replace(key.begin(), key.end(), '\\', '/');
        out.insert(text::to_lower(key));
    }
    return out;
}

void ChunkBody::add(std::string_view bytes, bool hide, const std::string& name,
                    const std::string& shoot, std::string key) {
    if (closed_) {
        body_.pop_back();
        closed_ = false;
    }
    const std::string quoted_name = kev::json::quote(name);
    const std::string quoted_shoot = kev::json::quote(shoot);
    // Room for this photo and the closing bracket; the body grows by doubling, so the photos of
    // a chunk are moved a few times at most, and not at all once a chunk has sized the memory.
    const std::size_t needed =
        body_.size() + 48 + (bytes.size() + 2) / 3 * 4 + quoted_name.size() + quoted_shoot.size();
    // The fixed text around one photo comes to 38 characters, separator and closing bracket
    // included, so 48 leaves some slack. Base64 takes 4 characters for each started group of 3
    // bytes: 10 bytes need (10 + 2) / 3 * 4 = 16.
    if (body_.capacity() < needed) {
        body_.reserve(std::max(needed, body_.capacity() * 2));
    }
    body_ += keys_.empty() ? "[" : ",";
    // Taken after the separator, so the span covers just the object and text_of can join spans
    // with commas of its own.
    const std::size_t at = body_.size();
    body_ += "{\"data\":\"";
    base64::encode_append(body_, bytes);
    body_ += hide ? "\",\"hide\":1,\"name\":" : "\",\"hide\":0,\"name\":";
    body_ += quoted_name;
    body_ += ",\"path\":";
    body_ += quoted_shoot;
    body_ += '}';
    spans_.push_back({at, body_.size() - at});
    // Added last, because an empty keys_ is what chooses "[" over "," above; from here the photo
    // has the same index in spans_ and keys_.
    keys_.push_back(std::move(key));
}

// Returns the member itself, not a copy: a later add or clear changes the text the caller holds.
// closed_ keeps a second call from adding another bracket.
const std::string& ChunkBody::text() {
    if (!closed_) {
        body_ += keys_.empty() ? "[]" : "]";
        closed_ = true;
    }
    return body_;
}

// Copies the objects already encoded, so a retry needs neither the photo files nor a second base64
// pass. Each position must be below size().
std::string ChunkBody::text_of(std::span<const std::size_t> photos) const {
    // Two brackets, then each object with one comma; that is one character more than a non-empty
    // body needs.
    std::size_t size = 2;
    for (const std::size_t i : photos) {
        size += spans_[i].size + 1;
    }
    std::string out;
    out.reserve(size);
    out += '[';
    for (const std::size_t i : photos) {
        if (out.size() > 1) {
            out += ',';
        }
        out.append(body_, spans_[i].at, spans_[i].size);
    }
    out += ']';
    return out;
}

void ChunkBody::clear() {
    body_.clear();
    // Without this reset the next add would try to take a closing bracket off an empty string.
    closed_ = false;
    spans_.clear();
    keys_.clear();
}

namespace {

// chunk_outcome_unknown recognises a failure by this beginning, so an error text that uses it must
// start with it.
constexpr const char* NO_CHUNK_REPLY = "ответ на чанк не пришёл";

const ApiError* network_failure(const Error& error) {
    const auto& api = error.api_error();
    return api && api->kind == ApiError::Kind::Network ? &*api : nullptr;
}

// The request reached the service whole and only its reply is missing: what it carried may be
// stored already.
bool reply_lost(const Error& error) {
    const ApiError* dropped = network_failure(error);
    return dropped != nullptr && dropped->reply_lost();
}

// Of these photos of the chunk, those the service does not hold, in their order. While some
// are missing the list is asked again as `settle` says, since a service still storing the
// request that lost its reply lists its photos only once it is done.
Result<std::vector<std::size_t>> not_held(const api::ApiClient& client, std::uint64_t album_id,
                                          const ChunkBody& chunk,
                                          std::span<const std::size_t> photos,
                                          const ChunkSettle& settle,
                                          std::chrono::system_clock::time_point left_at,
                                          const OpSender& sender) {
    // Positions in the chunk, not keys; the list only shrinks, so a photo once seen at the service
    // is not looked for again.
    std::vector<std::size_t> out(photos.begin(), photos.end());
    const auto until = settle.held_until(left_at);
    // The first list is asked even when the grace is already over. The deadline is checked before
    // the wait, so one more list follows the last wait: with the default times, a list at 1:50
    // after the chunk left is followed by one at about 2:00.
    for (bool first = true; !out.empty() && (first || settle.now() < until); first = false) {
        if (!first) {
            settle.wait_before_next_list(until);
        }
        auto reply = client.get_order_list(album_id, "getalbumphotos");
        if (!reply) {
            // A list that can't be fetched is a failure, not an empty list: taking the photos for
            // missing would send stored ones twice.
            return fail(fmt::format("{}, а список уже загруженных фото получить не удалось: {}",
                                    NO_CHUNK_REPLY, api::user_error_text(reply.error())));
        }
        const auto held = uploaded_set(*reply);
        std::erase_if(out, [&](std::size_t i) { return held.contains(chunk.keys()[i]); });
        if (first && !out.empty() && settle.now() < until) {
            sender.log(fmt::format(
                "Ответ на чанк не пришёл, и сервер пока не показывает {} фото из него — не "
                "отправляю их снова, пока он их не покажет или не пройдёт две минуты с отправки "
                "чанка.",
                out.size()));
        }
    }
    return out;
}

// Tells the hook which photos are about to leave; gives the moment they leave.
std::chrono::system_clock::time_point leave(const ChunkLeaving& leaving, const ChunkSettle& settle,
                                            const ChunkBody& chunk,
                                            std::span<const std::size_t> photos) {
    // One reading of the clock serves both the hook and the caller's deadline, so a note made by
    // the hook agrees with the wait that may follow.
    const auto at = settle.now();
    if (leaving) {
        std::vector<std::string> keys;
        keys.reserve(photos.size());
        for (const std::size_t i : photos) {
            keys.push_back(chunk.keys()[i]);
        }
        leaving(keys, at);
    }
    return at;
}

// Posts these photos of the chunk; when the reply is lost, asks what the service holds, and
// only a photo it does not hold makes it a failure.
Status post_part(const api::ApiClient& client, std::uint64_t album_id, const ChunkBody& chunk,
                 std::span<const std::size_t> photos, const ChunkSettle& settle,
                 const ChunkLeaving& leaving, const OpSender& sender) {
    const auto left_at = leave(leaving, settle, chunk, photos);
    auto posted = post_photo_chunk(client, album_id, chunk.text_of(photos));
    // A refusal, or a drop before the request arrived whole, goes back at once; the list is asked
    // just for a lost reply.
    if (posted || !reply_lost(posted.error())) {
        return posted;
    }
    auto missing = not_held(client, album_id, chunk, photos, settle, left_at, sender);
    if (!missing) {
        return fail(std::move(missing).error());
    }
    // When photos are still missing the caller gets the network failure itself, which keeps the
    // outcome marked as unknown.
    return missing->empty() ? ok_status() : posted;
}

}  // namespace

void ChunkSettle::wait_before_next_list(std::chrono::system_clock::time_point until) const {
    // Rounded up: a wait cut to nothing would ask again at once, over and over.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now());
    // With the default pause, 25 s left waits 10 s and 3 s left waits 3 s; a deadline already past
    // gives zero, not a negative wait. The pause must not be negative, or the clamp has no valid
    // range.
    wait(std::clamp(left, std::chrono::milliseconds(0), pause));
}

bool chunk_outcome_unknown(const Error& error) {
    if (network_failure(error) != nullptr)
        return true;
    // The whole chain is searched because the halving retry wraps its failures in a context of its
    // own.
    for (const auto& text : error.chain())
        if (text.starts_with(NO_CHUNK_REPLY))
            return true;
    return false;
}

Status post_photo_chunk(const api::ApiClient& client, std::uint64_t album_id,
                        const std::string& body) {
    auto reply = client.post_photo_chunk_body(album_id, body);
    if (!reply) {
        const auto& api = reply.error().api_error();
        if (api && api->kind == ApiError::Kind::Http &&
            (api->status == 404 || api->status == 410)) {
            return fail(
                fmt::format("сервер не нашёл адрес загрузки ({}) — адрес заказа потерян на сервере",
                            api->status));
        }
        return fail(std::move(reply).error());
    }
    const nlohmann::json& value = *reply;
    // A reply that arrives can still be a refusal: an object with a string "quota" fails the post,
    // and other replies count as accepted.
    if (value.is_object()) {
        auto it = value.find("quota");
        if (it != value.end() && it->is_string()) {
            return fail(fmt::format("Квота: {}", it->get<std::string>()));
        }
    }
    return ok_status();
}

Status post_photo_chunk_halving(const api::ApiClient& client, std::uint64_t album_id,
                                ChunkBody& chunk, const OpSender& sender, const ChunkSettle& settle,
                                const ChunkLeaving& leaving) {
    const std::size_t n = chunk.size();
    std::vector<std::size_t> rest(n);
    std::iota(rest.begin(), rest.end(), std::size_t{0});
    const auto left_at = leave(leaving, settle, chunk, rest);
    auto whole = post_photo_chunk(client, album_id, chunk.text());
    if (whole) {
        return ok_status();
    }
    const ApiError* dropped = network_failure(whole.error());
    // An HTTP error or a quota refusal is an answer, and halving the chunk is kept for dropped
    // connections.
    if (dropped == nullptr) {
        return whole;
    }
    // If the request did not arrive whole, the list is not asked and rest keeps all n positions.
    if (reply_lost(whole.error())) {
        auto missing = not_held(client, album_id, chunk, rest, settle, left_at, sender);
        if (!missing) {
            return fail(std::move(missing).error());
        }
        rest = std::move(*missing);
        if (rest.empty()) {
            sender.log(
                fmt::format("Ответ на чанк из {} фото не пришёл, но сервер принял их все.", n));
            return ok_status();
        }
        if (rest.size() < n) {
            sender.log(fmt::format("Ответ на чанк из {} фото не пришёл; сервер принял {} из них.",
                                   n, n - rest.size()));
        }
    }
    // Tests the chunk's first size, not what is left: a chunk of one photo is not repeated, while
    // a chunk of five with one photo missing still sends that one.
    if (n < 2) {
        return whole;
    }
    sender.log(fmt::format(
        "Связь оборвалась на чанке из {} фото (нет связи с сервером: {}) — повторяю двумя "
        "половинками…",
        n, dropped->message));
    const std::span<const std::size_t> all(rest);
    // Five photos split into 2 and 3. A single one must give 1, since 1 / 2 is 0 and the first
    // part would be an empty body.
    const std::size_t half = rest.size() == 1 ? 1 : rest.size() / 2;
    auto result = post_part(client, album_id, chunk, all.first(half), settle, leaving, sender);
    if (result && half < rest.size()) {
        result = post_part(client, album_id, chunk, all.subspan(half), settle, leaving, sender);
    }
    if (!result) {
        return fail(std::move(result).error().context("повтор половинками не прошёл"));
    }
    return ok_status();
}

}  // namespace kev::ops::files
