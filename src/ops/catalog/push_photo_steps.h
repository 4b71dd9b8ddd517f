// The photos of the push, its two halves and what they share: the check of the files the
// records do not know (push_photos.cpp) and their upload with the answers written back
// (push_upload.cpp). Internal to the catalog library.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ops/catalog/photo_duplicates.h"
#include "ops/catalog/push_steps.h"
#include "ops/photos/image_hashes.h"
#include "ops/photos/image_size.h"

namespace kev::ops::catalog::push_detail {

namespace fs = std::filesystem;
using nlohmann::json;

struct UploadItem {
    std::optional<std::uint64_t> photo_id;  // the service photo this one replaces
    std::optional<std::string> replaced_file;
    fs::path org_dir;
    fs::path folder;
    std::string file_name;
    photos::ImageHashes hashes;
    std::string client_ref;
    // The replaced file is the service's preview of the photo: it goes once the service has
    // taken this file, whatever its size.
    bool replaces_preview = false;
    // The journal key of the refill's record this upload settles ("c" and its client_ref).
    std::string pending_key;
    // The record it settles was sent once already without an answer read.
    bool was_sent = false;
    std::string city;
    std::string organization;
    std::string teacher;
    std::uint64_t city_id = 0;
    std::uint64_t org_id = 0;
    std::uint64_t teacher_id = 0;

    std::uint64_t pixels() const { return std::uint64_t{hashes.w} * hashes.h; }
    std::string path_text() const { return (folder / file_name).string(); }
};

std::uint64_t now_seconds();
std::optional<std::uint64_t> decimal_key(std::string_view key);
// A photo the refill took in, or one an earlier push sent without reading the answer: recorded,
// but not known to be on the service, so the push sends it (under the record's client_ref).
bool waits_for_upload(const PhotoRec& p);
// The refill files its fingerprint in the journal under "c" and the record's client_ref.
std::string pending_key(const PhotoRec& p);
std::uint64_t pixels_of(const photos::ImageHashes& h);
bool same_file(const fs::path& a, const fs::path& b);
PhotoRec record_of(const UploadItem& item, std::uint64_t id, const std::string& state);

class PhotoPush {
  public:
    explicit PhotoPush(PushRun& run) : run_(run) {}

    CatalogText run();

  private:
    // Synced photos whose files changed since (push_edited.cpp).
    void edited_pass();
    // A synced photo whose file was seen to hold its record's bytes still, by school folder:
    // its record's stamp takes the file's size and time as they are now.
    struct Renewal {
        std::uint64_t sotr_id = 0;
        std::uint64_t photo_id = 0;
        fs::path file;
    };
    void renew_stamps(const std::map<fs::path, std::vector<Renewal>>& renewals);
    void hash_pass();
    // The photos of a request the service is seen to have stored that it does not list: its
    // removals. Those with a record sent without an answer, and a file without a record that
    // went in such a request (its record lost since); the file's record is taken as removed.
    void settle_arrived(const CatalogOrgFolder& school, TeacherRec& t);
    bool settled_as_arrived(const CatalogOrgFolder& school, const TeacherRec& t,
                            const fs::path& file, const photos::ImageHashes& hashes,
                            const PhotoRec* waiting);
    void take_as_removed(const CatalogOrgFolder& school, const TeacherRec& t, const PhotoRec& sent,
                         const PhotoRec* waiting);
    void settle(const CatalogOrgFolder& school, const TeacherRec& t, const fs::path& file,
                const photos::ImageHashes& hashes, const PhotoRec* waiting);
    void queue(const CatalogOrgFolder& school, const TeacherRec& t, const fs::path& file,
               const photos::ImageHashes& hashes, std::optional<std::uint64_t> photo_id,
               std::optional<std::string> replaced_file, const PhotoRec* waiting,
               bool replaces_preview = false);
    struct LocalCopy {
        photos::StoredSize size;
        bool preview = false;  // the service's preview: never kept over an original
        std::uint64_t pixels() const { return std::uint64_t{size.width} * size.height; }
    };
    // The match's own file as a copy of the picture; or none, changed when the file is there
    // but no longer shows what was sent (edited in place).
    struct Winner {
        std::optional<LocalCopy> copy;
        bool changed = false;
    };
    Winner local_copy(const std::string& key, const JournalPhoto& match, const PhotoRec* record,
                      const fs::path& file, const photos::ImageHashes& hashes) const;
    // The line naming where a file taken out now lies (none for a deleted copy), and the line of
    // a file that could not be taken out.
    void log_not_taken_out(const std::string& name, const std::string& error);
    void settle_own(const CatalogOrgFolder& school, const TeacherRec& t, const fs::path& file,
                    const photos::ImageHashes& hashes, const PhotoRec* waiting,
                    const std::string& key);
    void change_record(const CatalogOrgFolder& school, const TeacherRec& t, const PhotoRec* waiting,
                       std::optional<PhotoRec> replacement);
    // Lost: the request left, and what the service made of it is not known.
    enum class BatchEnd { Answered, Refused, NotSent, Lost };
    BatchEnd upload(std::span<const UploadItem> batch, std::size_t number);
    // The batch's files recorded as sent before the request leaves (push_sent.cpp): in their
    // schools' records, and as one request (batch_ref) in the journal's root file, where
    // «Поверх» and a lost record do not take it; an error text when the journal's could not be
    // written (the batch does not go then). Put back as they were when the service surely did
    // not take them; the request forgotten once its reply came.
    TextStatus record_sent(std::span<const UploadItem> batch, const std::string& batch_ref);
    void unrecord_sent(std::span<const UploadItem> batch);
    void forget_sent(const std::string& batch_ref);
    // False when the answer names no photo id for the item.
    bool apply_answer(const UploadItem& item, const json& answer);
    void take_out_replaced(const UploadItem& item, std::uint64_t id);
    // The service's photo id for the item written into its school's manifest and the journal.
    void record_answer(const UploadItem& item, std::uint64_t id);
    std::string city_title(const CatalogOrgFolder& school) const;
    void own_waiting_entry(const CatalogOrgFolder& school, const TeacherRec& t, const PhotoRec& p);
    void forget_entry(const std::string& key);

    PushRun& run_;
    JournalPhotoIndex index_;
    std::vector<UploadItem> queue_;
};

}  // namespace kev::ops::catalog::push_detail
