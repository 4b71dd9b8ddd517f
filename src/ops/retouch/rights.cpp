/*
 * Asks the site whether an album's frames may be retouched, reads the JSON answer into a rights
 * record and words the price from it. The answer is read step by step, and the first step that
 * fails returns the record as filled so far. Permission stays false until the album's own entry
 * grants it. The price text works from the record alone and makes no request.
 */
#include "ops/retouch/rights.h"

#include <cmath>

#include <fmt/format.h>

#include "ops/retouch/service_client.h"

namespace kev::ops::retouch {

using nlohmann::json;

namespace {

// The type is tested first, so true, 1.0 or "1" does not pass for the integer 1.
bool is_integer(const json& v, std::int64_t value) {
    return v.is_number_integer() && v.get<std::int64_t>() == value;
}

std::string amount(double v) {
    const double r = std::round(v);
    // Drops the decimals of amounts within 0.005 of a whole number: 12.004 gives "12", 12.5 gives
    // "12.50".
    if (std::fabs(v - r) <= 0.005) {
        return fmt::format("{}", static_cast<std::int64_t>(r));
    }
    return fmt::format("{:.2f}", v);
}

}  // namespace

RetouchRights check_retouch_rights(const api::ApiClient& client, std::uint64_t album_id,
                                   std::uint64_t frames) {
    RetouchRights rights;
    auto reply = client.request(
        "GET", fmt::format("/lr/retouch/check?ids={}&qty={}", album_id, frames == 0 ? 1 : frames),
        std::nullopt);
    if (!reply) {
        rights.error = reply.error().top();
        const auto& api = reply.error().api_error();
        rights.session_ended = api && api->kind == ApiError::Kind::Unauthorized;
        return rights;
    }
    const json& r = *reply;
    if (!r.is_object()) {
        rights.reason = "сайт отказал в проверке";
        return rights;
    }
    // Read before the ok test, so a refused answer still carries the flag.
    if (auto u = r.find("unlimited"); u != r.end() && u->is_number_integer()) {
        rights.unlimited = u->get<std::int64_t>() != 0;
    }
    auto ok = r.find("ok");
    if (ok == r.end() || !is_integer(*ok, 1)) {
        rights.reason = "сайт отказал в проверке";
        return rights;
    }
    auto albums = r.find("albums");
    const std::string key = std::to_string(album_id);
    if (albums == r.end() || !albums->is_object() || !albums->contains(key)) {
        rights.reason = classify_album_not_found(client, album_id);
        return rights;
    }
    // An entry that is no object leaves the album not allowed, with no reason given.
    const json& entry = albums->at(key);
    if (!entry.is_object()) {
        return rights;
    }
    auto allowed = entry.find("allowed");
    rights.allowed = allowed != entry.end() && is_integer(*allowed, 1);
    if (auto reason = entry.find("reason"); reason != entry.end() && reason->is_string()) {
        rights.reason = reason->get<std::string>();
    }
    if (!rights.allowed && rights.reason == "not_found") {
        rights.reason = classify_album_not_found(client, album_id);
    }
    // The price is kept even for a refused album; retouch_price_text tests permission itself.
    if (auto price = entry.find("price"); price != entry.end() && price->is_number()) {
        rights.price = price->get<double>();
    }
    return rights;
}

std::string retouch_price_text(const RetouchRights& rights, std::uint64_t frames) {
    if (rights.error || !rights.allowed || rights.unlimited || !rights.price ||
        !(*rights.price > 0)) {
        return {};
    }
    // The total uses the unrounded price: 2.504 for 10 frames shows 2.50 per frame and 25.04 in
    // all.
    return fmt::format("{} ₽/кадр · всего {} ₽", amount(*rights.price),
                       amount(*rights.price * static_cast<double>(frames)));
}

}  // namespace kev::ops::retouch
