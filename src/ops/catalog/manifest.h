// catalog.json of a school folder: the school's service ids, its teachers and their photos.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "util/json/quiet_count.h"

namespace kev::ops::catalog {

inline constexpr const char* ORIG_PRESENT = "present";
inline constexpr const char* ORIG_MISSING = "missing";
inline constexpr const char* ORIG_PREVIEW_ONLY = "preview_only";
inline constexpr const char* STATE_SYNCED = "synced";
inline constexpr const char* STATE_NEW = "new";
inline constexpr const char* STATE_DUPLICATE_PREFIX = "duplicate_of:";
// Written before an upload request leaves and replaced by the service's answer: a record still
// in this state was sent without an answer read, and the service may hold the photo.
inline constexpr const char* STATE_SENT = "sent";
// A photo the service once held and lists no more, while its file stays with the studio: the
// file is known and never goes up again as new.
inline constexpr const char* STATE_REMOVED = "removed_by_service";

struct PhotoRec {
    std::uint64_t photo_id = 0;  // 0: not on the service yet
    std::string file;            // name inside the teacher's folder; empty: no file bound
    std::string md5;
    std::uint64_t w = 0;
    std::uint64_t h = 0;
    std::string orig;  // "present", "missing", "preview_only" (any text read is kept)
    // "synced", "new", "sent", "removed_by_service", "duplicate_of:{id}" (any text read is kept)
    std::string state;
    std::string ihash;
    std::string ph64;
    std::string dhash;
    std::string client_ref;
    // The bound file's size in bytes and last modification (nanoseconds since 1970-01-01 UTC)
    // when its bytes were last seen to hold md5; 0 when not known. A file that differs from them
    // is fingerprinted again. An earlier version's time, counted by the C++ library's own file
    // clock and written wrapped (above 2^63), matches no file: its bytes are compared once.
    kev::json::QuietCount size{};
    kev::json::QuietCount mtime{};
    // 1 for a photo the service answered as stored and has not listed yet: missing from its
    // catalog, it is listed late, not removed.
    kev::json::QuietCount unlisted{};
    bool operator==(const PhotoRec&) const = default;
};

struct TeacherRec {
    std::string local_ref;
    std::optional<std::uint64_t> sotr_id;  // absent while the service has no id; written null
    std::string fio;
    std::string dir;  // the teacher's folder inside the school folder
    std::vector<PhotoRec> photos;
    bool operator==(const TeacherRec&) const = default;
};

struct Manifest {
    std::uint32_t version = 1;  // kept as read, never checked
    std::string local_ref;
    std::uint64_t city_id = 0;
    std::uint64_t org_id = 0;
    std::string title;
    std::vector<TeacherRec> teachers;
    bool operator==(const Manifest&) const = default;
};

// The bytes of catalog.json: declared key order, two-space indent, no final line feed.
std::string encode_manifest(const Manifest& manifest);
// Whether encode_manifest(manifest) gives exactly bytes (a file left as it is needs no write).
bool manifest_encodes_to(const Manifest& manifest, std::string_view bytes);
// Nothing when the bytes are not exactly one well-formed manifest (no reason is kept).
std::optional<Manifest> decode_manifest(std::string_view bytes);

template <class V, class M>
requires std::is_same_v<std::remove_const_t<M>, PhotoRec>
void visit_fields(V& v, M& r) {
    v("photo_id", r.photo_id);
    v("file", r.file);
    v("md5", r.md5);
    v("w", r.w);
    v("h", r.h);
    v("orig", r.orig);
    v("state", r.state);
    v("ihash", r.ihash);
    v("ph64", r.ph64);
    v("dhash", r.dhash);
    v("client_ref", r.client_ref);
    v("size", r.size);
    v("mtime", r.mtime);
    v("unlisted", r.unlisted);
}

template <class V, class M>
requires std::is_same_v<std::remove_const_t<M>, TeacherRec>
void visit_fields(V& v, M& r) {
    v("local_ref", r.local_ref);
    v("sotr_id", r.sotr_id);
    v("fio", r.fio);
    v("dir", r.dir);
    v("photos", r.photos);
}

template <class V, class M>
requires std::is_same_v<std::remove_const_t<M>, Manifest>
void visit_fields(V& v, M& r) {
    v("version", r.version);
    v("local_ref", r.local_ref);
    v("city_id", r.city_id);
    v("org_id", r.org_id);
    v("title", r.title);
    v("teachers", r.teachers);
}

}  // namespace kev::ops::catalog
