/*
 * Converts the retouch options between RetouchOptions and their stored JSON text, builds the
 * effect chain from them, and counts an order's pending jobs. Two tables pairing a JSON key with a
 * member pointer drive both reading and writing, so the two directions use the same keys; the
 * chain names its fields by hand. Loading and saving go through the text functions. Values are
 * stored unrounded, and rounding or scaling happens when build_retouch_chain runs. pending_counts
 * is separate from the options and reads the order's pending store.
 */
#include "ops/retouch/options.h"

#include <cmath>
#include <limits>

#include "api/state_files.h"
#include "ops/retouch/pending_store.h"
#include "util/json.h"

namespace kev::ops::retouch {

using nlohmann::json;

namespace {

struct BoolKey {
    const char* key;
    bool RetouchOptions::*field;
};
struct NumberKey {
    const char* key;
    float RetouchOptions::*field;
};

// A new switch is stored once it has a field in RetouchOptions and a row here; it affects the
// retouch only when build_retouch_chain handles it as well.
constexpr BoolKey BOOL_KEYS[] = {
    {"bd-on", &RetouchOptions::bd_on},     {"heal-on", &RetouchOptions::heal_on},
    {"skin-on", &RetouchOptions::skin_on}, {"matt-on", &RetouchOptions::matt_on},
    {"dnb-on", &RetouchOptions::dnb_on},   {"teeth-on", &RetouchOptions::teeth_on},
    {"eyes-on", &RetouchOptions::eyes_on}, {"vol-on", &RetouchOptions::vol_on},
};
constexpr NumberKey NUMBER_KEYS[] = {
    {"bd-v", &RetouchOptions::bd_v},       {"heal-v", &RetouchOptions::heal_v},
    {"skin-v", &RetouchOptions::skin_v},   {"matt-v", &RetouchOptions::matt_v},
    {"dnb-v", &RetouchOptions::dnb_v},     {"teeth-b", &RetouchOptions::teeth_b},
    {"teeth-h", &RetouchOptions::teeth_h}, {"eyes-v", &RetouchOptions::eyes_v},
    {"vol-v", &RetouchOptions::vol_v},
};

// The float goes out as a double, so 100 is written as 100.0. Infinity and NaN become null, which
// the reader does not take as a number, so such an option is back at its default after the next
// load.
json widened(float v) {
    const double d = static_cast<double>(v);
    return std::isfinite(d) ? json(d) : json(nullptr);
}

// Halves away from zero, clamped to the 64-bit range; not a number gives 0.
json rounded(float v) {
    const double d = static_cast<double>(v);
    if (std::isnan(d)) {
        return json(std::uint64_t{0});
    }
    const double r = std::round(d);
    // As a double this literal is 2^63, one past the largest signed 64-bit value, so >= keeps the
    // cast below from overflowing. Plus infinity ends here too.
    if (r >= 9223372036854775807.0) {
        return json(std::uint64_t{std::numeric_limits<std::int64_t>::max()});
    }
    if (r <= -9223372036854775808.0) {
        return json(std::numeric_limits<std::int64_t>::min());
    }
    // In range by now: 34.5 has become 35 and -2.5 has become -3, while -0.4 rounds to negative
    // zero, which the cast turns into plain 0.
    const auto i = static_cast<std::int64_t>(r);
    return i >= 0 ? json(static_cast<std::uint64_t>(i)) : json(i);
}

// Turns a percentage into a share of one, so 45 gives 0.45. The value is widened first, so the
// division is done in double precision.
json fraction(float v) {
    const double d = static_cast<double>(v) / 100.0;
    return std::isfinite(d) ? json(d) : json(nullptr);
}

json step(const char* tool, json params) {
    return json{{"params", std::move(params)}, {"tool", tool}};
}

}  // namespace

// Starts from the defaults and overwrites key by key, so a text with some keys absent still works.
// Kinds are strict: a bd-on of 1 is not a boolean and leaves bd_on true, while a bd-v of 80,
// though an integer, sets bd_v to 80.
RetouchOptions retouch_options_from_text(const std::string& text) {
    RetouchOptions o;
    auto v = kev::json::parse(text);
    if (!v || !v->is_object()) {
        return o;
    }
    for (const auto& b : BOOL_KEYS) {
        auto it = v->find(b.key);
        if (it != v->end() && it->is_boolean()) {
            o.*b.field = it->get<bool>();
        }
    }
    for (const auto& n : NUMBER_KEYS) {
        auto it = v->find(n.key);
        if (it != v->end() && it->is_number()) {
            o.*n.field = static_cast<float>(it->get<double>());
        }
    }
    return o;
}

std::string retouch_options_text(const RetouchOptions& o) {
    json v = json::object();
    for (const auto& b : BOOL_KEYS) {
        v[b.key] = o.*b.field;
    }
    for (const auto& n : NUMBER_KEYS) {
        v[n.key] = widened(o.*n.field);
    }
    return kev::json::dump_compact(v);
}

RetouchOptions load_retouch_options(const std::filesystem::path& base_dir) {
    const auto text = api::settings_get(base_dir, RETOUCH_OPTIONS_KEY);
    return text ? retouch_options_from_text(*text) : RetouchOptions{};
}

void save_retouch_options(const std::filesystem::path& base_dir, const RetouchOptions& options) {
    api::settings_set(base_dir, RETOUCH_OPTIONS_KEY, retouch_options_text(options));
}

// A switch that is off drops its step whatever its value, and values pass on without a range
// check. With heal alone on at 100, the chain is one heal step with sensitivity 100.
json build_retouch_chain(const RetouchOptions& o) {
    json chain = json::array();
    if (o.bd_on) {
        chain.push_back(step("backdrop", {{"effect", rounded(o.bd_v)}}));
    }
    if (o.heal_on) {
        chain.push_back(step("heal", {{"sensitivity", rounded(o.heal_v)}}));
    }
    if (o.skin_on) {
        chain.push_back(step("skintone", {{"fx", rounded(o.skin_v)}}));
    }
    if (o.matt_on) {
        chain.push_back(step("mattifier", {{"effect", rounded(o.matt_v)}}));
    }
    if (o.dnb_on) {
        chain.push_back(step("dnb", {{"alpha", fraction(o.dnb_v)}}));
    }
    if (o.teeth_on) {
        chain.push_back(step("teeth", {{"b", rounded(o.teeth_b)}, {"h", rounded(o.teeth_h)}}));
    }
    if (o.eyes_on) {
        chain.push_back(step("eyes", {{"blend", rounded(o.eyes_v)}}));
    }
    if (o.vol_on) {
        chain.push_back(step("volumes", {{"blend", rounded(o.vol_v)}, {"mode", "auto"}}));
    }
    return chain.empty() ? json(nullptr) : chain;
}

PendingCounts pending_counts(const std::filesystem::path& base_dir, std::uint64_t album_id) {
    PendingCounts c;
    const auto store = load_pending_retouch(order_store_dir(base_dir, album_id));
    if (!store) {
        return c;
    }
    for (const auto& [id, item] : album_pending_items(*store, album_id)) {
        // An item whose out is absent, null or not a string counts as in work, so the two counts
        // add up to the album's pending items.
        auto out = item.find("out");
        if (out != item.end() && out->is_string()) {
            ++c.waiting;
        } else {
            ++c.in_work;
        }
    }
    return c;
}

}  // namespace kev::ops::retouch
