// catalog_journal.json: the city list, the photo fingerprints and the removed files of the
// catalog. One Journal in memory; on disk the root file holds the whole city list and what
// belongs to no existing city folder, and each city folder a CityJournalFile of its own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/result.h"

namespace kev::ops::catalog {

inline constexpr const char* JOURNAL_FILE = "catalog_journal.json";
inline constexpr std::uint32_t JOURNAL_VERSION = 2;

struct CityDir {
    std::string dir;  // the city's folder directly under the root
    std::uint64_t city_id = 0;
    std::string local_ref;
    std::string title;
    bool operator==(const CityDir&) const = default;
};

struct JournalPhoto {
    std::string md5;
    std::string ihash;
    std::string ph64;
    std::string dhash;
    std::uint64_t w = 0;
    std::uint64_t h = 0;
    std::uint64_t city_id = 0;
    std::uint64_t org_id = 0;
    std::uint64_t sotr_id = 0;
    std::string file;  // full path text: root, folders, file name
    bool operator==(const JournalPhoto&) const = default;
};

struct DeletedEntry {
    std::uint64_t at = 0;  // seconds since the epoch
    std::string file;
    std::string dims;  // "1200×1600" (U+00D7), or empty
    std::string note;
    bool operator==(const DeletedEntry&) const = default;
};

// Something the service removed: a photo (photo_id above 0, file its studio file, md5 and
// ihash its picture) or a teacher (photo_id 0, file its folder). Kept in the root file only,
// so that neither «Поверх» nor a lost or broken school record takes it: a file the service
// once removed is never sent again as new.
struct ServiceRemoval {
    std::uint64_t photo_id = 0;
    std::uint64_t sotr_id = 0;
    std::uint64_t org_id = 0;
    std::string file;
    std::string md5;
    std::string ihash;
    std::string fio;
    // A photo's removal; one settled from a lost reply has no photo id, only its picture.
    bool is_photo() const { return photo_id != 0 || !md5.empty() || !ihash.empty(); }
    bool operator==(const ServiceRemoval&) const = default;
};

// A row of a cattree_batch request whose reply never came: the service may have made the
// school or teacher under this reference. Kept in the root file only, so that the folder is
// sent again under the same reference (the service answers with the id it made) even when its
// record is lost meanwhile.
struct UnansweredRow {
    std::string kind;  // "org" or "teacher"
    std::string local_ref;
    std::string file;  // the folder's full path text
    bool operator==(const UnansweredRow&) const = default;
};

// A photo of an upload_teacher_photos request whose reply never came, with the request it went
// in. Once the service is seen to have stored one photo of the request (a pull binds it), the
// request arrived whole: its other photos were stored too, and any the service does not list
// it removed since.
struct UnansweredUpload {
    std::string batch;
    std::string client_ref;
    std::uint64_t arrived = 0;  // 1 once a photo of the batch was seen stored
    // The photo's file (full path text) and its MD5 as sent: once its record is lost («Поверх»,
    // a lost school record), the same file goes again under the same reference, and a service
    // that took it answers with the photo it made then instead of making another.
    std::string file;
    std::string md5;
    bool operator==(const UnansweredUpload&) const = default;
};

// The root file's members beside the record's own, read on their own (a previous version's
// reader skips them, and its files lack them).
struct JournalRootExtras {
    std::vector<ServiceRemoval> removed_by_service;
    std::vector<UnansweredRow> unanswered_rows;
    std::vector<UnansweredUpload> unanswered_uploads;
    // The entries of these lists that did not read, as "key[index]" (the others are kept):
    // never written, only named.
    std::vector<std::string> unreadable;
};

// The root journal's entries of what the service removed and of what went without an answer
// that do not read, named; nothing when all read (or there is no such file). A run that
// changes the catalog does not start then: sending on a memory that did not read could send
// again what the service removed, and its journal write would drop the entries for good.
std::optional<std::string> unreadable_memory_text(const std::filesystem::path& root);

// Keys of photos: a service photo id in decimal, or "c" and a client reference.
using JournalPhotos = std::map<std::string, JournalPhoto>;

// What write_catalog_journal last wrote from one journal, and which photo entries changed since:
// a journal written again and again (a push writes it after every batch of photos) then makes
// the text of only the files a change touched, not of the whole catalog. Not part of the
// record: never read, written or compared.
struct JournalWrites {
    struct File {
        std::string dir;                // of a city file; empty for the root file
        std::vector<std::string> keys;  // of its photo entries, in key order
        std::uint64_t content = 0;      // a digest of its city (or city list) and photo entries
        std::uint64_t deleted = 0;      // a digest of its removed-file entries
    };
    // False until a write of every file succeeds, and again after a failed write: the next
    // write then writes every file.
    bool known = false;
    std::string root;
    std::vector<CityDir> cities;
    std::vector<File> files;           // the city files in dir order, the root file last
    std::vector<std::string> changed;  // photo keys marked since the last write
    bool operator==(const JournalWrites&) const { return true; }
};

struct Journal {
    std::uint32_t version = 1;  // an empty journal; written files carry 2
    std::uint64_t updated = 0;
    std::vector<CityDir> cities;
    JournalPhotos photos;
    std::vector<DeletedEntry> deleted;
    // Written after "deleted" in the root file, and only when there is any.
    std::vector<ServiceRemoval> removed_by_service;
    std::vector<UnansweredRow> unanswered_rows;
    std::vector<UnansweredUpload> unanswered_uploads;
    JournalWrites written;
    bool operator==(const Journal&) const = default;

    // Photo entries change through these (an entry edited in place is named with
    // photo_changed), so that the next write knows which files they touch. An entry added or
    // erased some other way shows in the count of entries, and the next write then compares
    // every file's content; one replaced or edited in place without a mark does not show.
    void put_photo(const std::string& key, JournalPhoto photo);
    void erase_photo(const std::string& key);
    void photo_changed(const std::string& key);

    // A removal noted once (by its photo and teacher); a later note of the same replaces it.
    void note_removal(ServiceRemoval removal);
    // The teacher the service removed whose folder this was: by school id and folder name, or,
    // for a school whose records are gone (its id with them), by the folder's whole path.
    const ServiceRemoval* removed_teacher(std::uint64_t org_id,
                                          const std::filesystem::path& folder) const;
    // The removed photo that showed this picture (by MD5, or DCT hash), of the teacher or of
    // the file at this path: a school or teacher made again on the service has new ids, its
    // files the same paths.
    const ServiceRemoval* removed_photo(std::uint64_t sotr_id, const std::string& md5,
                                        const std::string& ihash,
                                        const std::string& file = {}) const;
    bool teacher_removed(std::uint64_t sotr_id) const;
    // Whether the photo sent under client_ref, or the file with these bytes, went in a request
    // the service is seen to have stored.
    bool upload_arrived(const std::string& client_ref) const;
    bool upload_arrived_at(const std::string& file, const std::string& md5) const;
    // A photo of client_ref's request, or the file with these bytes as that request sent it,
    // was seen stored: the request arrived whole.
    void mark_upload_arrived(const std::string& client_ref);
    void mark_upload_arrived_at(const std::string& file, const std::string& md5);
    // The reference this file, with these bytes, was last sent under without an answer, in a
    // request not seen stored; empty when none.
    std::string unanswered_upload_ref(const std::string& file, const std::string& md5) const;
    // The reference a row of this folder was last sent under without an answer; empty when none.
    std::string unanswered_ref(const std::string& kind, const std::filesystem::path& folder) const;
};

struct CityJournalFile {
    std::uint32_t version = JOURNAL_VERSION;
    std::uint64_t updated = 0;
    CityDir city;
    JournalPhotos photos;
    std::vector<DeletedEntry> deleted;
    bool operator==(const CityJournalFile&) const = default;
};

// "W×H" as the dims of a DeletedEntry.
std::string dims_text(std::uint64_t w, std::uint64_t h);

std::string encode_journal(const Journal& journal);
std::string encode_city_journal(const CityJournalFile& file);
// Says of a photo key whether its entry is read only to be checked, then dropped.
using JournalKeySkip = std::function<bool(std::string_view key)>;

// Nothing when the bytes do not read as the record; inside "photos" a later duplicate key
// replaces the earlier one, anywhere else a duplicate key refuses the whole file. Entries whose
// key skip names are left out (a broken one still refuses the file).
std::optional<Journal> decode_journal(std::string_view bytes, const JournalKeySkip* skip = nullptr);
// The root file's own members; none when they do not read.
JournalRootExtras decode_journal_extras(std::string_view bytes);
// Those of the root file of root (read on their own: a push reads no more of the journal).
JournalRootExtras read_journal_extras(const std::filesystem::path& root);
std::optional<CityJournalFile> decode_city_journal(std::string_view bytes,
                                                   const JournalKeySkip* skip = nullptr);

// The first component of file below the root's components ("\" and "/" both separate);
// nothing when file does not begin with all of them or nothing follows.
std::optional<std::string> first_component_under_root(const std::filesystem::path& root,
                                                      std::string_view file);

// Stamps journal.updated with the current second, then writes each listed city's file into its
// existing folder (in dir order) and the root file last. After a write of this journal that
// succeeded it writes only the files that changed since: those holding a photo entry marked
// since (see Journal::put_photo) or whose removed-file entries changed, every file whose content
// differs when the city list or the city folders changed, and any that is no longer there; the
// others keep their stamp. The first failed write ends it with that write's error text.
Result<void, std::string> write_catalog_journal(const std::filesystem::path& root,
                                                Journal& journal);

// Only the root file, with the journal's city list and its memory of removals and of requests
// without an answer, the rest of that file as the last write left it: a request about to leave
// finds itself on the disk, should the run be killed, without the city files being written
// again. The next write of the journal compares every file with the disk.
Result<void, std::string> write_journal_root(const std::filesystem::path& root, Journal& journal);

template <class V, class M>
requires std::is_same_v<std::remove_const_t<M>, CityDir>
void visit_fields(V& v, M& r) {
    v("dir", r.dir);
    v("city_id", r.city_id);
    v("local_ref", r.local_ref);
    v("title", r.title);
}

template <class V, class M>
requires std::is_same_v<std::remove_const_t<M>, JournalPhoto>
void visit_fields(V& v, M& r) {
    v("md5", r.md5);
    v("ihash", r.ihash);
    v("ph64", r.ph64);
    v("dhash", r.dhash);
    v("w", r.w);
    v("h", r.h);
    v("city_id", r.city_id);
    v("org_id", r.org_id);
    v("sotr_id", r.sotr_id);
    v("file", r.file);
}

template <class V, class M>
requires std::is_same_v<std::remove_const_t<M>, DeletedEntry>
void visit_fields(V& v, M& r) {
    v("at", r.at);
    v("file", r.file);
    v("dims", r.dims);
    v("note", r.note);
}

template <class V, class M>
requires std::is_same_v<std::remove_const_t<M>, ServiceRemoval>
void visit_fields(V& v, M& r) {
    v("photo_id", r.photo_id);
    v("sotr_id", r.sotr_id);
    v("org_id", r.org_id);
    v("file", r.file);
    v("md5", r.md5);
    v("ihash", r.ihash);
    v("fio", r.fio);
}

template <class V, class M>
requires std::is_same_v<std::remove_const_t<M>, Journal>
void visit_fields(V& v, M& r) {
    v("version", r.version);
    v("updated", r.updated);
    v("cities", r.cities);
    v("photos", r.photos);
    v("deleted", r.deleted);
}

template <class V, class M>
requires std::is_same_v<std::remove_const_t<M>, UnansweredRow>
void visit_fields(V& v, M& r) {
    v("kind", r.kind);
    v("local_ref", r.local_ref);
    v("file", r.file);
}

template <class V, class M>
requires std::is_same_v<std::remove_const_t<M>, JournalRootExtras>
void visit_fields(V& v, M& r) {
    v("removed_by_service", r.removed_by_service);
    v("unanswered_rows", r.unanswered_rows);
    v("unanswered_uploads", r.unanswered_uploads);
}

template <class V, class M>
requires std::is_same_v<std::remove_const_t<M>, UnansweredUpload>
void visit_fields(V& v, M& r) {
    v("batch", r.batch);
    v("client_ref", r.client_ref);
    v("arrived", r.arrived);
    v("file", r.file);
    v("md5", r.md5);
}

template <class V, class M>
requires std::is_same_v<std::remove_const_t<M>, CityJournalFile>
void visit_fields(V& v, M& r) {
    v("version", r.version);
    v("updated", r.updated);
    v("city", r.city);
    v("photos", r.photos);
    v("deleted", r.deleted);
}

}  // namespace kev::ops::catalog
