/*
 * Runs the push of the local catalog, alone or behind a pull. push_catalog_changes gathers the
 * journal, the record times and the quota probes in one PushRun, which push_tree_rows works on
 * first and push_photos only if the rows went through. sync_catalog puts the pull in front and
 * lends one SyncHandover to both halves, so the push takes over what the pull left instead of
 * reading it again. The helpers around them sort failed replies into refused and unknown, read ids
 * and quotas, take names from files and word the summary.
 */
#include "ops/catalog/push.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "ops/catalog/catalog_names.h"
#include "ops/catalog/pull.h"
#include "ops/catalog/push_steps.h"
#include "util/file_io.h"
#include "util/text.h"

namespace kev::ops::catalog {

namespace fs = std::filesystem;
using nlohmann::json;

namespace push_detail {

// symlink_status does not follow links, so a link to a folder is not a plain folder, and neither
// is a path whose status cannot be read.
bool plain_folder(const fs::path& path) {
    std::error_code ec;
    const auto st = fs::symlink_status(path, ec);
    return !ec && fs::is_directory(st);
}

bool plain_file(const fs::path& path) {
    std::error_code ec;
    const auto st = fs::symlink_status(path, ec);
    return !ec && fs::is_regular_file(st);
}

// Replaces the journal in memory with a fresh read from disk, at most once per run. The four lists
// the run already holds are moved out before the assignment and put back after it; a list left out
// of this exchange would fall back to what the disk says.
void read_journal_photos(PushRun& run) {
    if (run.photos_read)
        return;
    // The city list is the push's own by now (the tree rows may have given cities their ids).
    std::vector<CityDir> cities = std::move(run.journal.cities);
    std::vector<ServiceRemoval> removed = std::move(run.journal.removed_by_service);
    std::vector<UnansweredRow> rows = std::move(run.journal.unanswered_rows);
    std::vector<UnansweredUpload> uploads = std::move(run.journal.unanswered_uploads);
    run.journal = read_catalog_journal(run.root);
    run.journal.unanswered_uploads = std::move(uploads);
    run.journal.cities = std::move(cities);
    run.journal.removed_by_service = std::move(removed);
    run.journal.unanswered_rows = std::move(rows);
    run.photos_read = true;
}

Result<json> send_once(const api::ApiClient& client, const std::string& path,
                       const std::string& body) {
    return client.request_once("POST", path, body);
}

// True means the request may have been applied, so it must not be treated as refused. For example,
// a 504 gives true, while a 500 is the service's own answer and gives false.
bool outcome_unknown(const Error& error) {
    const auto& api = error.api_error();
    // Of a request built here, only a reply with a success status whose body does not read (cut
    // short, say) fails without the service's error: the service took the request.
    if (!api)
        return true;
    // A gateway's error page says only that the service behind it did not answer in time: it
    // may have applied the request. The service's own error status is its refusal.
    if (api->kind == ApiError::Kind::Http)
        return api->status == 502 || api->status == 504;
    // Failures of the other kinds carry no HTTP status to judge by, so the error itself tells
    // whether the reply was lost.
    return api->reply_lost();
}

std::string lost_reply_text(const Error& error) {
    const auto& api = error.api_error();
    // A success status whose body did not read (see outcome_unknown).
    if (!api)
        return "ответ сервера оборвался на полпути";
    if (api && api->kind == ApiError::Kind::Network) {
        // Lower-casing lets "Timed out" and "Timeout" match too. The time-out is tested before the
        // sent flag, because a request that timed out may also have left whole and would get the
        // vaguer text.
        const std::string text = text::ascii_lower(api->message);
        if (text.find("timed out") != std::string::npos ||
            text.find("timeout") != std::string::npos)
            return "сервер не ответил за отведённое время";
        if (api->sent)
            return "связь оборвалась, когда запрос уже ушёл";
    }
    return api::user_error_text(error);
}

// Accepts only JSON integers above zero: 0, -5, 12.0 and the string "12" all give nullopt. The
// unsigned case must come first, since is_number_integer is true for unsigned values as well, and
// one above the int64 maximum would turn negative there and be lost.
std::optional<std::uint64_t> positive_id(const json& value) {
    if (value.is_number_unsigned()) {
        const auto id = value.get<std::uint64_t>();
        return id > 0 ? std::optional(id) : std::nullopt;
    }
    if (value.is_number_integer()) {
        const auto id = value.get<std::int64_t>();
        return id > 0 ? std::optional(static_cast<std::uint64_t>(id)) : std::nullopt;
    }
    return std::nullopt;
}

}  // namespace push_detail

CatalogQuotas fetch_catalog_quotas(const api::ApiClient& client,
                                   std::optional<std::uint64_t> album_id) {
    QuotaProbes probes;
    return fetch_catalog_quotas(client, album_id, probes);
}

CatalogQuotas fetch_catalog_quotas(const api::ApiClient& client,
                                   std::optional<std::uint64_t> album_id, QuotaProbes& probes) {
    if (probes.unanswered)
        return {};
    // Only a network failure counts as silence. An error status is still an answer, so the next
    // lookup may be tried.
    const auto silent = [](const Error& e) {
        return e.api_error() && e.api_error()->kind == ApiError::Kind::Network;
    };
    std::optional<json> quota;
    bool asked_rights = false;
    if (album_id) {
        auto tariff = client.get_rights(*album_id);
        if (tariff) {
            // Set even when the quota map is empty: getrights has answered, so lr/status is not
            // asked, and the result then has no figures.
            asked_rights = true;
            if (!tariff->quota.empty()) {
                json object = json::object();
                for (const auto& [kind, q] : tariff->quota)
                    object[kind] = {{"limit", q.limit ? json(*q.limit) : json(nullptr)},
                                    {"used", q.used}};
                quota = std::move(object);
            }
        } else if (silent(tariff.error())) {
            probes.unanswered = true;
            return {};
        }
    }
    if (!asked_rights) {
        auto lr = client.lr_status_quota();
        if (lr && !lr->empty())
            quota = json(*lr);
        else if (!lr && silent(lr.error()))
            probes.unanswered = true;
    }
    if (!quota)
        return {};
    return CatalogQuotas{api::lookup_quota(*quota, "teachers"),
                         api::lookup_quota(*quota, "cat_photos")};
}

// An error text hides the quota notice of the same reply. An "error" that is not a string, null
// for instance, is passed over and the quota is still looked at.
std::optional<std::string> report_reply_notice(const json& reply, const OpSender& sender) {
    if (!reply.is_object())
        return std::nullopt;
    if (auto e = reply.find("error"); e != reply.end() && e->is_string()) {
        const std::string text = e->get<std::string>();
        sender.log(fmt::format("сервер: {}", text));
        return text;
    }
    if (auto q = reply.find("quota"); q != reply.end() && q->is_string())
        sender.log(fmt::format("квота: {}", q->get<std::string>()));
    return std::nullopt;
}

std::optional<std::pair<std::string, std::string>> teacher_name_from_stem(std::string_view stem) {
    std::string spaced(stem);
    std::replace_if(
        spaced.begin(), spaced.end(), [](char c) { return c == '-' || c == '.' || c == '_'; }, ' ');
    std::vector<std::string> words = white_space_words(spaced);
    if (words.empty())
        return std::nullopt;
    const auto all_digits = [](const std::string& w) {
        return std::all_of(w.begin(), w.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    // Only one trailing number goes, and never the sole word: "Фамилия_Имя_2" becomes "Фамилия
    // Имя", "Фамилия_1_2" keeps its 1, and "12" stays "12".
    if (words.size() >= 2 && all_digits(words.back()))
        words.pop_back();
    std::string joined;
    for (const std::string& w : words) {
        if (!joined.empty())
            joined += ' ';
        joined += w;
    }
    std::string name = sanitize_folder_name(joined);
    // These two names stand for no teacher, so a photo called "Catalog.jpg" gives none.
    if (text::ascii_lower(name) == "catalog" || name == "bez_imeni")
        return std::nullopt;
    std::string key = normalize_name(name);
    return std::pair(std::move(name), std::move(key));
}

// The last dot decides: "a.png.txt" is refused, and "a." has an empty extension and is refused
// too.
bool is_catalog_image_name(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0)  // ".jpg" alone is a name without extension
        return false;
    const std::string_view ext = name.substr(dot + 1);
    return text::ascii_equal_ignoring_case(ext, "jpg") ||
           text::ascii_equal_ignoring_case(ext, "jpeg") ||
           text::ascii_equal_ignoring_case(ext, "png");
}

bool is_catalog_image(const fs::path& path) {
    return is_catalog_image_name(path.filename().native());
}

// Each optional piece brings its own "; ", so any of them can be missing without leaving a stray
// separator. An unknown quota is left out, while a known zero is printed as 0.
std::string push_summary_text(const PushSummary& s, const CatalogQuotas& left) {
    std::string unanswered;
    if (s.batches_unanswered > 0)
        unanswered = fmt::format("; пакетов без ответа сервера {}", s.batches_unanswered);
    if (s.photos_unanswered > 0)
        unanswered += fmt::format("; ушло без ответа фото {}", s.photos_unanswered);
    std::vector<std::string> parts;
    if (left.teachers)
        parts.push_back(fmt::format("учителя {}", *left.teachers));
    if (left.cat_photos)
        parts.push_back(fmt::format("фото каталога {}", *left.cat_photos));
    std::string tail;
    if (!parts.empty())
        tail = fmt::format("; доступно: {}", fmt::join(parts, ", "));
    return fmt::format(
        "создано: городов {}, школ {}, учителей {}; фото отправлено {} (новых {}){}{}",
        s.cities_created, s.schools_created, s.teachers_created, s.photos_sent, s.photos_new,
        unanswered, tail);
}

CatalogText push_catalog_changes(const api::ApiClient& client, const fs::path& root,
                                 std::optional<std::uint64_t> album_id, const OpSender& sender,
                                 SyncHandover* handover) {
    Journal journal;
    if (handover != nullptr && handover->journal_cities) {
        journal.cities = std::move(*handover->journal_cities);
        JournalRootExtras extras = read_journal_extras(root);
        journal.removed_by_service = std::move(extras.removed_by_service);
        journal.unanswered_rows = std::move(extras.unanswered_rows);
        journal.unanswered_uploads = std::move(extras.unanswered_uploads);
    } else {
        // The predicate answers true for every key at this first read; read_journal_photos later
        // reads the journal without one.
        const JournalKeySkip all = [](std::string_view) { return true; };
        journal = read_catalog_journal(root, &all);
    }
    push_detail::PushRun run{
        client, root, album_id, sender, std::move(journal), false, false, {}, {}, handover, {}, {}};
    if (handover == nullptr || !handover->records_times)
        run.records_times = records_times(root);
    // Only a known zero stops the push, before any row or photo is sent. An absent figure does not
    // compare equal to 0, so a service that gives no quota does not block it.
    if (fetch_catalog_quotas(client, album_id, run.quota_probes).teachers == std::uint64_t{0})
        return fail(
            std::string("квота создания учителей исчерпана — сначала синхронизация с сервером"));
    if (auto tree = push_detail::push_tree_rows(run); !tree)
        return fail(std::move(tree).error());
    return push_detail::push_photos(run);
}

CatalogText sync_catalog(const api::ApiClient& client, const fs::path& root,
                         std::optional<std::uint64_t> album_id, const OpSender& sender) {
    // Checked before the first request, so unreadable memory ends the run with neither the service
    // asked nor the pull begun.
    if (auto unreadable = unreadable_memory_text(root))
        return fail(std::move(*unreadable));
    auto server = fetch_server_catalog(client);
    if (!server)
        return fail(std::move(server).error());
    SyncHandover handover;
    // Taken before the pull touches the disk. The push finds the times set and does not take its
    // own, which would already include the pull's writes.
    handover.records_times = records_times(root);
    auto pulled = apply_server_catalog(client, root, std::move(*server), true, sender, &handover);
    if (!pulled)
        return fail(std::move(pulled).error());
    // A failed push returns its error alone; what the pull has applied stays, and its summary is
    // not shown.
    auto pushed = push_catalog_changes(client, root, album_id, sender, &handover);
    if (!pushed)
        return fail(std::move(pushed).error());
    // Some records the pull counted as created proved not to be new, so its text is built again
    // with them taken off: 3 created and 1 not new gives 2. std::min stops the count at zero if
    // more are to be taken off than were counted.
    if (handover.teachers_not_new > 0 || handover.schools_not_new > 0) {
        PullSummary told = handover.pulled;
        told.teachers_created -= std::min(told.teachers_created, handover.teachers_not_new);
        told.schools_created -= std::min(told.schools_created, handover.schools_not_new);
        *pulled = pull_summary_text(told);
    }
    return fmt::format("вытянуто: {}; отправлено: {}", *pulled, *pushed);
}

}  // namespace kev::ops::catalog
