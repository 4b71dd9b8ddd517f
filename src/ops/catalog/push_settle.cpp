// The settling of one fingerprinted file of the push: a picture the service removed stays off
// it, a copy of the teacher's own photo gives way to the better copy (set aside, deleted, or
// sent as its replacement), and one of another teacher is flagged, not sent.
#include <algorithm>

#include <fmt/format.h>

#include "ops/catalog/catalog_names.h"
#include "ops/catalog/push_photo_steps.h"
#include "ops/catalog/set_aside.h"
#include "util/text.h"

namespace kev::ops::catalog::push_detail {

namespace {

// A record of a photo the service listed for the teacher, with this MD5.
const PhotoRec* once_held(const TeacherRec& t, const std::string& md5) {
    if (md5.empty())
        return nullptr;
    auto it = std::find_if(t.photos.begin(), t.photos.end(),
                           [&](const PhotoRec& p) { return p.photo_id != 0 && p.md5 == md5; });
    return it == t.photos.end() ? nullptr : &*it;
}

bool is_record_of(const PhotoRec& p, const PhotoRec& waiting) {
    return waits_for_upload(p) && p.file == waiting.file && p.client_ref == waiting.client_ref;
}

}  // namespace

// The match's own file when it is a real file of the catalog other than this one and, as it is
// now, still shows the file's picture: the journal's fingerprints of it may be stale (the file
// edited in place since). Its size is read from its header: what the journal says of a photo is
// the service's size, while the file on disk may be only its preview.
PhotoPush::Winner PhotoPush::local_copy(const std::string& key, const JournalPhoto& match,
                                        const PhotoRec* record, const fs::path& file,
                                        const photos::ImageHashes& hashes) const {
    if (match.file.empty())
        return {};
    const fs::path winner = match.file;
    if (!plain_file(winner) || !lies_inside(winner, run_.root) || same_file(winner, file))
        return {};
    // From here on the file is there, but may no longer show the picture that was sent.
    const auto size = photos::read_stored_image_size(winner);
    if (!size)
        return {std::nullopt, true};
    const auto now = photos::image_hashes_of_file(winner);
    if (!now || !prints_match(photo_print(*now), photo_print(hashes)))
        return {std::nullopt, true};
    // The restore names the preview it fetches after the photo; a record bound to a preview
    // says the service holds no more.
    const bool preview = text::ascii_equal_ignoring_case(file_name_text(winner), key + ".webp") ||
                         (record != nullptr && record->orig == ORIG_PREVIEW_ONLY);
    return {LocalCopy{*size, preview}, false};
}

// In the school's manifest, the refill's record of the file is replaced (or, without one, the
// replacement appended to the teacher); with no replacement the record goes. Its journal entry
// goes either way: the file is no longer waiting for its upload.
void PhotoPush::change_record(const CatalogOrgFolder& school, const TeacherRec& t,
                              const PhotoRec* waiting, std::optional<PhotoRec> replacement) {
    if (waiting)
        forget_entry(pending_key(*waiting));
    auto m = read_manifest(school.org_dir);
    if (!m)
        return;
    auto rec = std::find_if(m->teachers.begin(), m->teachers.end(),
                            [&](const TeacherRec& r) { return r.sotr_id == t.sotr_id; });
    if (rec == m->teachers.end())
        return;
    auto old = waiting ? std::find_if(rec->photos.begin(), rec->photos.end(),
                                      [&](const PhotoRec& p) { return is_record_of(p, *waiting); })
                       : rec->photos.end();
    if (old != rec->photos.end()) {
        if (replacement)
            *old = std::move(*replacement);
        else
            rec->photos.erase(old);
    } else if (replacement) {
        rec->photos.push_back(std::move(*replacement));
    }
    if (auto w = write_manifest(school.org_dir, *m); !w)
        run_.sender.log(manifest_not_written_line(w.error()));
}

namespace {

const PhotoRec* record_of_key(const TeacherRec& t, std::string_view key) {
    const auto id = decimal_key(key);
    if (!id)
        return nullptr;
    auto it = std::find_if(t.photos.begin(), t.photos.end(),
                           [&](const PhotoRec& p) { return p.photo_id == *id; });
    return it == t.photos.end() ? nullptr : &*it;
}

// A record bound to a file says by its orig whether the service holds the original; without a
// file it says nothing.
bool service_lacks_original(const PhotoRec* record) {
    return record != nullptr && !record->file.empty() &&
           (record->orig == ORIG_MISSING || record->orig == ORIG_PREVIEW_ONLY);
}

}  // namespace

// A file showing a photo of its own teacher.
void PhotoPush::settle_own(const CatalogOrgFolder& school, const TeacherRec& t,
                           const fs::path& file, const photos::ImageHashes& hashes,
                           const PhotoRec* waiting, const std::string& key) {
    const JournalPhoto& match = run_.journal.photos.at(key);
    const std::string name = file_name_text(file);
    const std::uint64_t mine = pixels_of(hashes);
    const std::uint64_t listed = match.w * match.h;
    const PhotoRec* record = record_of_key(t, key);
    // Only a copy whose winner is a real file of this catalog that still shows the picture, at
    // least as large and not a mere preview, leaves the folder: the service's or the journal's
    // word alone is no reason to lose a file. Unless it holds the winner's very bytes it is set
    // aside, not deleted: a picture alike to the eye may be the studio's colour work.
    const Winner winner = local_copy(key, match, record, file, hashes);
    const std::optional<LocalCopy>& local = winner.copy;
    if (local && !local->preview && local->pixels() >= mine) {
        const auto taken_out = take_out_duplicate(run_.root, file, match.file);
        if (!taken_out) {
            log_not_taken_out(name, taken_out.error());
            return;
        }
        // Only a file really deleted is a removed file; one set aside says where it went.
        if (const auto& place = *taken_out) {
            run_.sender.log(fmt::format("дубль {} ({}) перенесён в {}, победитель photo_id={}",
                                        name, dims_text(hashes.w, hashes.h), place->string(), key));
        } else {
            run_.journal.deleted.push_back(
                DeletedEntry{now_seconds(), file.string(), dims_text(hashes.w, hashes.h),
                             fmt::format("дубль photo_id={}, победитель {}", key,
                                         dims_text(local->size.width, local->size.height))});
            run_.sender.log(fmt::format("удален дубль {} ({}), победитель photo_id={}", name,
                                        dims_text(hashes.w, hashes.h), key));
        }
        if (waiting)
            change_record(school, t, waiting, std::nullopt);
        return;
    }
    // Beside a smaller copy or a preview this file is the best the catalog holds: it goes as
    // the better copy, unless the service's own original is larger still.
    if (listed < mine || (local && listed <= mine) || service_lacks_original(record)) {
        const auto id = decimal_key(key);
        queue(school, t, file, hashes, id,
              id && local ? std::optional<std::string>(match.file) : std::nullopt, waiting,
              local && local->preview);
        return;
    }
    if (local) {
        run_.sender.log(fmt::format(
            "{}: такой же снимок уже есть на сервере (photo_id={}, {}), а в каталоге лишь "
            "его копия меньшего размера — файл оставлен и не отправлен",
            name, key, dims_text(match.w, match.h)));
    } else if (winner.changed) {
        run_.sender.log(fmt::format(
            "{}: такой же снимок уже есть на сервере (photo_id={}), но его копия в каталоге "
            "изменилась после отправки — файл оставлен и не отправлен",
            name, key));
    } else {
        run_.sender.log(
            fmt::format("{}: такой же снимок уже есть на сервере (photo_id={}), но его файла нет в "
                        "каталоге — файл оставлен и не отправлен",
                        name, key));
    }
}

void PhotoPush::log_not_taken_out(const std::string& name, const std::string& error) {
    run_.sender.log(fmt::format("{}: {} — файл оставлен на месте", name, error));
}

void PhotoPush::settle(const CatalogOrgFolder& school, const TeacherRec& t, const fs::path& file,
                       const photos::ImageHashes& hashes, const PhotoRec* waiting) {
    const std::string name = file_name_text(file);
    // The service removed this picture of the teacher: it never goes up again as new, whatever
    // became of its record since.
    if (const ServiceRemoval* removed =
            run_.journal.removed_photo(*t.sotr_id, hashes.md5, hashes.ihash, file.string())) {
        if (removed->photo_id != 0)
            run_.sender.log(fmt::format("фото {} снято с сервера — {} не отправляется снова",
                                        removed->photo_id, text::escape_controls(name)));
        else
            run_.sender.log(fmt::format("{}: снято с сервера — не отправляется снова",
                                        text::escape_controls(name)));
        UploadItem flagged;
        flagged.file_name = name;
        flagged.hashes = hashes;
        change_record(school, t, waiting, record_of(flagged, removed->photo_id, STATE_REMOVED));
        return;
    }
    const auto key =
        index_.first_match(hashes, file.string(), waiting ? pending_key(*waiting) : "");
    if (!key) {
        if (settled_as_arrived(school, t, file, hashes, waiting))
            return;
        // The service had this picture of the teacher once (it lists it no more, or not yet):
        // it does not go up again as new.
        if (const PhotoRec* once = once_held(t, hashes.md5)) {
            run_.sender.log(
                fmt::format("{}: такой же снимок уже был на сервере (photo_id={}) — "
                            "файл оставлен и не отправлен",
                            name, once->photo_id));
            UploadItem flagged;
            flagged.file_name = name;
            flagged.hashes = hashes;
            change_record(
                school, t, waiting,
                record_of(flagged, 0,
                          std::string(STATE_DUPLICATE_PREFIX) + std::to_string(once->photo_id)));
            return;
        }
        queue(school, t, file, hashes, std::nullopt, std::nullopt, waiting);
        return;
    }
    if (run_.journal.photos.at(*key).sotr_id == *t.sotr_id) {
        settle_own(school, t, file, hashes, waiting, *key);
        return;
    }
    run_.sender.log(fmt::format(
        "{}: такой же снимок уже есть у другого учителя (photo_id={}) — проверьте папку", name,
        *key));
    if (decimal_key(*key)) {
        UploadItem flagged;
        flagged.file_name = name;
        flagged.hashes = hashes;
        change_record(school, t, waiting,
                      record_of(flagged, 0, std::string(STATE_DUPLICATE_PREFIX) + *key));
    } else if (waiting) {
        // The other teacher's photo is itself only waiting for its upload: holding this one
        // back as well would keep both off the service for good. The service's own check
        // ("dup_of_sotr") has the last word.
        queue(school, t, file, hashes, std::nullopt, std::nullopt, waiting);
    }
}

}  // namespace kev::ops::catalog::push_detail
