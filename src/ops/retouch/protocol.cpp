/*
 * Translates between the program and the service's protocol: it builds the submission's meta text,
 * the id list and the result address, and reads JSON replies into plain values. Replies are read
 * tolerantly, each field checked for its type before use, so a malformed one yields an empty or
 * partial answer instead of an exception. The remaining functions word counts, durations and
 * refusal codes for the user and check file names.
 */
#include "ops/retouch/protocol.h"

#include <fmt/format.h>

#include "util/http/http_client.h"
#include "util/json.h"
#include "util/text.h"

namespace kev::ops::retouch {

using nlohmann::json;

std::string retouch_reason_text(const std::string& code) {
    static const std::pair<const char*, const char*> TEXTS[] = {
        {"not_found", "альбом не найден"},
        {"not_found_foreign",
         "заказ на сайте есть, но принадлежит другой студии — ретушь может отправить только "
         "аккаунт той студии, к которой привязан заказ (или попросите перенести заказ в свою "
         "студию)"},
        {"not_in_work", "заказ не в работе"},
        {"tariff_denied", "в тарифе выключена ретушь"},
        {"price_not_set", "не задана цена ретуши"},
        {"quota_exceeded", "исчерпана квота ретуши"},
        {"storage_full",
         "хранилище на сервере заполнено — дождитесь, пока старые кадры будут забраны или "
         "удалены (сутки)"},
    };
    for (const auto& [c, text] : TEXTS) {
        if (code == c) {
            return text;
        }
    }
    // An unknown code is shown as it came, so a new reason from the service still reaches the
    // user.
    return code;
}

std::string submit_meta_text(std::uint64_t album_id, const std::vector<std::string>& ids,
                             const json& params) {
    json meta = json::object();
    // JSON keys are strings, hence the conversion: album 12 with three ids gives {"12":3}.
    meta["albums"] = json::object({{std::to_string(album_id), ids.size()}});
    meta["ids"] = ids;
    meta["params"] = params;
    return kev::json::dump_compact(meta);
}

// Sorts the reply's ids into accepted, already queued and refused. A reply that is not an object
// leaves all three lists empty.
SubmitOutcome classify_submit_reply(const json& reply) {
    SubmitOutcome out;
    if (!reply.is_object()) {
        return out;
    }
    if (auto it = reply.find("accepted"); it != reply.end() && it->is_array()) {
        for (const auto& v : *it) {
            if (v.is_string()) {
                out.accepted.push_back(v.get<std::string>());
            }
        }
    }
    if (auto it = reply.find("rejected"); it != reply.end() && it->is_array()) {
        for (const auto& v : *it) {
            // A malformed rejection is kept under the id "?" with an empty reason, so it still
            // counts as a refusal.
            RetouchRejection r{"?", ""};
            if (v.is_object()) {
                if (auto id = v.find("id"); id != v.end() && id->is_string()) {
                    r.id = id->get<std::string>();
                }
                if (auto reason = v.find("reason"); reason != v.end() && reason->is_string()) {
                    r.reason = reason->get<std::string>();
                }
            }
            // The service marks a frame it already holds only by this phrase in the reason, so the
            // match depends on its exact wording. Such a frame is not listed as refused.
            if (r.reason.find("уже в очереди") != std::string::npos) {
                out.already_queued.push_back(r.id);
                continue;
            }
            // The flag comes on top of the refusal: the frame is still added to refused below.
            if (r.reason == "storage_full") {
                out.storage_full = true;
            }
            out.refused.push_back(std::move(r));
        }
    }
    return out;
}

std::string encode_status_ids(const std::vector<std::string>& ids) {
    std::string out;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i > 0) {
            out += ',';
        }
        // Each id is encoded separately, so the commas between them stay literal separators.
        out += text::percent_encode(ids[i]);
    }
    return out;
}

Result<std::string> result_address(const std::string& base, const std::string& out) {
    if (out.rfind("http", 0) == 0) {
        return out;
    }
    std::string url = base + out;
    const auto base_origin = http::origin_of(base);
    const auto url_origin = http::origin_of(url);
    // Base and path are joined with no slash added, so a path starting with a dot or colon could
    // change the host or port; comparing origins after the join catches that. An "@" could turn
    // the real host into user info, and some parsers read a backslash as a slash.
    if (!base_origin || !url_origin || !(*base_origin == *url_origin) ||
        out.find_first_of("@\\") != std::string::npos) {
        return fail(fmt::format("сервер прислал недопустимый путь к результату «{}»", out));
    }
    return url;
}

json status_items(const json& reply) {
    if (reply.is_object()) {
        if (auto it = reply.find("items"); it != reply.end() && it->is_object()) {
            return *it;
        }
    }
    // A missing or mistyped "items" looks the same as a reply that knows no jobs.
    return json::object();
}

std::string free_space_note_of(const json& health) {
    if (!health.is_object()) {
        return {};
    }
    auto it = health.find("available_bytes");
    // A parsed reply holds positive numbers as unsigned, one built in code as signed.
    if (it == health.end() || !it->is_number_integer() || it->get<std::int64_t>() < 0) {
        return {};
    }
    // The divisor is 2^30, so 5368709120 bytes read as 5.0. The note starts with a space because
    // it is meant to follow other text.
    const double gb = static_cast<double>(it->get<std::uint64_t>()) / 1073741824.0;
    return fmt::format(" (на сервере свободно {:.1f} ГБ)", gb);
}

std::optional<RetouchCapacity> capacity_of(const std::string& body) {
    auto v = kev::json::parse(body);
    if (!v || !v->is_object()) {
        return std::nullopt;
    }
    auto q = v->find("queue_len");
    // The queue length is required, and -1 or 2.5 fails this check; "running" is optional and
    // keeps its default when absent or not a boolean.
    if (q == v->end() || !q->is_number_unsigned()) {
        return std::nullopt;
    }
    RetouchCapacity c;
    c.queue_len = q->get<std::uint64_t>();
    if (auto r = v->find("running"); r != v->end() && r->is_boolean()) {
        c.running = r->get<bool>();
    }
    return c;
}

const char* frames_word(std::uint64_t n) {
    return text::count_form(n, "кадр", "кадра", "кадров");
}

const char* frames_word_genitive(std::uint64_t n) {
    // After a genitive the forms for 2 and 5 coincide, so the last two are equal.
    return text::count_form(n, "кадра", "кадров", "кадров");
}

// Only the two largest units are shown: 125 gives 2 min 05 s, and 3725 gives 1 h 02 min with its 5
// seconds dropped. Hours are not turned into days.
std::string duration_text(std::uint64_t s) {
    if (s <= 59) {
        return fmt::format("{} с", s);
    }
    if (s <= 3599) {
        return fmt::format("{} мин {:02} с", s / 60, s % 60);
    }
    return fmt::format("{} ч {:02} мин", s / 3600, (s % 3600) / 60);
}

// Accepts only a name that stays within its folder. Dots are refused only as the whole name, so
// "a..b" passes.
bool plain_file_name(const std::string& name) {
    if (name.empty() || name == "." || name == ".." ||
        name.find_first_of("/\\") != std::string::npos || name.find('\0') != std::string::npos) {
        return false;
    }
    // A colon in second place would make a Windows drive prefix, as in "C:x", which has no slash
    // for the test above to find.
    return !(name.size() >= 2 && name[1] == ':');
}

}  // namespace kev::ops::retouch
