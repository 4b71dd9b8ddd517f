// The push, the second half of the synchronisation: what exists only on the local disk goes to
// the service. First the tree rows (new cities, schools and teachers through cattree_batch),
// then the photos (duplicate check, upload with previews, the answers written back), on one
// in-memory journal and one set of counters.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "api/api_client.h"
#include "ops/catalog/server_catalog.h"
#include "ops/catalog/sync_handover.h"
#include "ops/engine/op_message.h"

namespace kev::ops::catalog {

// Photos of one upload_teacher_photos request.
inline constexpr std::size_t PHOTO_BATCH_SIZE = 4;

// The free amount of each quota; absent when the service gave no usable figure.
struct CatalogQuotas {
    std::optional<std::uint64_t> teachers;
    std::optional<std::uint64_t> cat_photos;
};

struct PushSummary {
    std::uint64_t cities_created = 0;
    std::uint64_t schools_created = 0;
    std::uint64_t teachers_created = 0;
    std::uint64_t photos_sent = 0;
    std::uint64_t photos_new = 0;
    // Requests whose reply could not be read (or never came): nothing of them was recorded.
    std::uint64_t batches_unanswered = 0;
    // Of those, requests that left whole while their reply never came: the service may have
    // applied them, and the next synchronisation settles them.
    std::uint64_t batches_lost = 0;
    // The photos those requests carried: they left, and the service may hold them.
    std::uint64_t photos_unanswered = 0;
    // Teachers the pull just before took for new that were the push's own, made by a request
    // whose answer was lost and renamed on the service since.
    std::uint64_t twins_taken_over = 0;
};

// What the quota lookups of one run learnt of the service: once a lookup went unanswered (a
// time-out, a dropped connection), the service is taken as not answering them, and the later
// lookups of the run ask nothing.
struct QuotaProbes {
    bool unanswered = false;
};

// With an album id its getrights quota (an empty quota map means no figures); without one, or
// when getrights fails, lr/status. Never fails.
CatalogQuotas fetch_catalog_quotas(const api::ApiClient& client,
                                   std::optional<std::uint64_t> album_id);
CatalogQuotas fetch_catalog_quotas(const api::ApiClient& client,
                                   std::optional<std::uint64_t> album_id, QuotaProbes& probes);

// A string "error" is logged as "сервер: {}" and returned; else a string "quota" is logged as
// "квота: {}".
std::optional<std::string> report_reply_notice(const nlohmann::json& reply, const OpSender& sender);

// A teacher's name taken from a loose photo's name without its extension, with its comparison
// key: "-", "." and "_" read as spaces, a trailing number dropped ("Фамилия_Имя_2").
std::optional<std::pair<std::string, std::string>> teacher_name_from_stem(std::string_view stem);

// "jpg", "jpeg" or "png" in any letter case.
bool is_catalog_image(const std::filesystem::path& path);
// The same of a file name, with its extension as std::filesystem::path::extension gives it.
bool is_catalog_image_name(std::string_view name);

// "создано: городов {}, школ {}, учителей {}; фото отправлено {} (новых {})", the count of
// unanswered requests when there were any, and the free quotas.
std::string push_summary_text(const PushSummary& summary, const CatalogQuotas& left);

// Sends Log and Progress only. Result: the summary text, or the error that stopped the push.
// handover: what a pull just before left of the disk, taken instead of read again.
CatalogText push_catalog_changes(const api::ApiClient& client, const std::filesystem::path& root,
                                 std::optional<std::uint64_t> album_id, const OpSender& sender,
                                 SyncHandover* handover = nullptr);

// getcat, the pull in merge mode, then the push: "вытянуто: {}; отправлено: {}".
CatalogText sync_catalog(const api::ApiClient& client, const std::filesystem::path& root,
                         std::optional<std::uint64_t> album_id, const OpSender& sender);

}  // namespace kev::ops::catalog
