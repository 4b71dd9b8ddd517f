// The upload's own records of what it sends: each file of a batch is written into its school's
// records as sent before the request leaves, so that a reply that never comes (a dropped
// connection, a time-out, a kill) leaves the file known as possibly on the service. The next
// synchronisation settles it: the pull binds it to the photo the service lists, or the push
// sends it again under the same client reference.
#include <algorithm>
#include <map>

#include "ops/catalog/catalog_names.h"
#include "ops/catalog/push_photo_steps.h"

namespace kev::ops::catalog::push_detail {

namespace {

bool is_sent_record_of(const PhotoRec& p, const UploadItem& item) {
    return waits_for_upload(p) && (p.file == item.file_name || p.client_ref == item.client_ref);
}

// Each school's items, the manifest read and written once for them.
template <class Change>
void change_batch_records(std::span<const UploadItem> batch, const OpSender& sender,
                          Change change) {
    std::map<fs::path, std::vector<const UploadItem*>> by_school;
    for (const UploadItem& item : batch)
        by_school[item.org_dir].push_back(&item);
    for (const auto& [org_dir, items] : by_school) {
        auto m = read_manifest(org_dir);
        if (!m)
            continue;
        bool changed = false;
        for (const UploadItem* item : items) {
            auto t = std::find_if(m->teachers.begin(), m->teachers.end(), [&](const TeacherRec& r) {
                return r.sotr_id == item->teacher_id;
            });
            if (t != m->teachers.end())
                changed |= change(*t, *item);
        }
        if (!changed)
            continue;
        if (auto w = write_manifest(org_dir, *m); !w)
            sender.log(manifest_not_written_line(w.error()));
    }
}

}  // namespace

TextStatus PhotoPush::record_sent(std::span<const UploadItem> batch, const std::string& batch_ref) {
    // A request killed on its way, or after the service stored it, is settled by the next
    // synchronisation as one whose reply was lost: a photo of it the service lists says the
    // others were stored too.
    for (const UploadItem& item : batch)
        run_.journal.unanswered_uploads.push_back(
            UnansweredUpload{batch_ref, item.client_ref, 0, item.path_text(), item.hashes.md5});
    run_.cities_changed = true;
    if (auto w = write_journal_root(run_.root, run_.journal); !w) {
        forget_sent(batch_ref);
        return w;
    }
    change_batch_records(batch, run_.sender, [](TeacherRec& t, const UploadItem& item) {
        PhotoRec rec = record_of(item, 0, STATE_SENT);
        auto own = std::find_if(t.photos.begin(), t.photos.end(),
                                [&](const PhotoRec& p) { return is_sent_record_of(p, item); });
        if (own == t.photos.end()) {
            t.photos.push_back(std::move(rec));
            return true;
        }
        if (*own == rec)
            return false;
        *own = std::move(rec);
        return true;
    });
    return {};
}

void PhotoPush::forget_sent(const std::string& batch_ref) {
    std::erase_if(run_.journal.unanswered_uploads,
                  [&](const UnansweredUpload& u) { return u.batch == batch_ref; });
}

// A batch the service surely did not take (the request never left, or the answer names no photo
// id for the item) is not on the service: its files go back to waiting as they did before.
void PhotoPush::unrecord_sent(std::span<const UploadItem> batch) {
    change_batch_records(batch, run_.sender, [](TeacherRec& t, const UploadItem& item) {
        auto own = std::find_if(t.photos.begin(), t.photos.end(), [&](const PhotoRec& p) {
            return p.photo_id == 0 && p.state == STATE_SENT && p.client_ref == item.client_ref;
        });
        if (own == t.photos.end())
            return false;
        // A record sent before without an answer stays so; the refill's waits as it did; the
        // push's own leaves the file unknown.
        if (item.was_sent)
            return false;
        // A replacement of a file saved over its synced photo keeps its record: nothing else
        // says any more that the file changed.
        if (item.photo_id && !item.replaced_file)
            return false;
        if (!item.pending_key.empty())
            own->state = STATE_NEW;
        else
            t.photos.erase(own);
        return true;
    });
}

}  // namespace kev::ops::catalog::push_detail
