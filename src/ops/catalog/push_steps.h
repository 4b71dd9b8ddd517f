// The two halves of one push and what they share. Internal to the catalog library.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <vector>

#include "ops/catalog/catalog_tree.h"
#include "ops/catalog/push.h"
#include "ops/catalog/sync_handover.h"

namespace kev::ops::catalog::push_detail {

struct PushRun {
    const api::ApiClient& client;
    const std::filesystem::path& root;
    std::optional<std::uint64_t> album_id;
    const OpSender& sender;
    // The city list from the start (a pull just before hands over its own); the photo entries
    // and removed files only once a file the records do not know (or a refilled one) needs
    // them: most pushes of a large catalog have nothing to compare and leave the journal as the
    // pull wrote it.
    Journal journal;
    bool photos_read = false;
    bool cities_changed = false;
    PushSummary summary;
    // Every school folder as find_catalog_org_folders would list it after the tree rows, each
    // manifest read once for the whole push (the walk's as it left them).
    std::vector<CatalogOrgFolder> schools;
    // What the pull just before this push left of the disk; the rest is read here.
    SyncHandover* handover = nullptr;
    QuotaProbes quota_probes;
    // Without a pull just before: the school records' times as the push found them.
    RecordsTimes records_times;
};

// A teacher the service removed whose folder still holds the studio's files: nothing goes to it.
inline bool teacher_dropped(const PushRun& run, std::uint64_t sotr_id) {
    return (run.handover != nullptr && run.handover->dropped_teachers.contains(sotr_id)) ||
           run.journal.teacher_removed(sotr_id);
}

// Reads the journal's photo entries and removed files into run.journal when they are not there
// yet.
void read_journal_photos(PushRun& run);
// Whether the journal needs writing: something of it may have changed.
inline bool journal_touched(const PushRun& run) {
    return run.photos_read || run.cities_changed;
}

// The school list of the run: the manifests the walk read or wrote (by folder), the rest read.
std::vector<CatalogOrgFolder> list_schools(const std::filesystem::path& root,
                                           std::map<std::filesystem::path, Manifest> walked);

// The walk and cattree_batch, which leave run.schools filled; an error ends the push before the
// photos.
TextStatus push_tree_rows(PushRun& run);

// The first journal city of this folder name.
const CityDir* city_by_dir(const Journal& journal, std::string_view dir);
// push_tree_reply.cpp: the reply's rows ("rows" of an object, or the reply itself; nothing when
// neither is an array) applied to the records; the rows sent without an answer kept in the
// journal, and those answered let go.
const nlohmann::json* reply_rows(const nlohmann::json& reply);
void apply_rows(PushRun& run, const nlohmann::json& rows);
void note_unanswered(PushRun& run, const std::vector<UnansweredRow>& sent);
void settle_answered(PushRun& run, const nlohmann::json& rows);
// The duplicate check, the upload and the final journal write; the push's result text.
CatalogText push_photos(PushRun& run);

// A folder or a regular file itself, links not followed; false when it cannot be examined.
bool plain_folder(const std::filesystem::path& path);
bool plain_file(const std::filesystem::path& path);
// A request that changes the service, sent once: never again by itself once it has left.
Result<nlohmann::json> send_once(const api::ApiClient& client, const std::string& path,
                                 const std::string& body);
// The request left whole and its reply never came (or came from a gateway in the service's
// place): the service may have applied it.
bool outcome_unknown(const Error& error);
// What became of a request whose reply never came, in the user's words: a time-out, a
// connection dropped after the request left, a reply cut short; else user_error_text (a
// gateway's status says itself which it was).
std::string lost_reply_text(const Error& error);

// An integer above 0, else nothing.
std::optional<std::uint64_t> positive_id(const nlohmann::json& value);

}  // namespace kev::ops::catalog::push_detail
