// Photos the studio saved over after they were synced: a file whose record is synced but which
// was written after its school's records were last written, or whose replacement went without
// its answer read, is fingerprinted; when it no longer holds the picture its record names, it
// goes up as the replacement of that photo.
#include <algorithm>
#include <map>
#include <vector>

#include <fmt/format.h>

#include "ops/catalog/catalog_names.h"
#include "ops/catalog/push_photo_steps.h"
#include "util/digest.h"
#include "util/file_io.h"
#include "util/text.h"

namespace kev::ops::catalog {

namespace fs = std::filesystem;

RecordsTimes records_times(const fs::path& root) {
    RecordsTimes out;
    for_each_school_folder(root, [&](const fs::path&, const fs::path& school) {
        std::error_code ec;
        const auto at = fs::last_write_time(school / MANIFEST_FILE, ec);
        if (!ec)
            out.emplace(school, at);
    });
    return out;
}

namespace push_detail {

namespace {

const PhotoRec* sent_replacement(const TeacherRec& t, const std::string& file) {
    for (const PhotoRec& p : t.photos) {
        if (p.photo_id == 0 && p.state == STATE_SENT && p.file == file)
            return &p;
    }
    return nullptr;
}

// Whether another record of the teacher names the file: a removed photo's file that went up
// again as new work is that record's now.
bool named_by_another(const TeacherRec& t, const PhotoRec& r) {
    return std::any_of(t.photos.begin(), t.photos.end(),
                       [&](const PhotoRec& p) { return &p != &r && p.file == r.file; });
}

}  // namespace

void PhotoPush::edited_pass() {
    const RecordsTimes& times = run_.handover != nullptr && run_.handover->records_times
                                    ? *run_.handover->records_times
                                    : run_.records_times;
    std::map<fs::path, std::vector<Renewal>> renewals;
    for (const CatalogOrgFolder& school : run_.schools) {
        const auto written = times.find(school.org_dir);
        for (const TeacherRec& t : school.manifest.teachers) {
            if (!t.sotr_id || teacher_dropped(run_, *t.sotr_id))
                continue;
            const fs::path folder = teacher_folder(school.org_dir, t);
            for (const PhotoRec& r : t.photos) {
                // The file of a photo the service removed is watched too: bytes changed since
                // are the studio's new work.
                const bool removed = r.state == STATE_REMOVED;
                if ((r.photo_id == 0 && !removed) || (r.state != STATE_SYNCED && !removed) ||
                    r.file.empty() || r.file == fmt::format("{}.webp", r.photo_id) ||
                    !safe_component(r.file) || (removed && named_by_another(t, r)))
                    continue;
                const fs::path file = folder / r.file;
                const PhotoRec* sent = sent_replacement(t, r.file);
                if (sent == nullptr && has_stamp(r)) {
                    // The record's own stamp says whether the file changed, whatever wrote the
                    // school's records since and whatever time a copy kept.
                    if (!differs_from_stamp(r, file))
                        continue;
                } else if (sent == nullptr) {
                    std::error_code ec;
                    const auto at = fs::last_write_time(file, ec);
                    if (ec || written == times.end() || at <= written->second)
                        continue;
                }
                if (!plain_file(file))
                    continue;
                // The bytes first: a copy that kept no times (a new disk, a backup put back)
                // leaves the photo as it was, and its stamp is renewed so that the next
                // synchronisation reads it no more.
                if (sent == nullptr && !r.md5.empty()) {
                    if (auto bytes = fileio::read_file(file);
                        bytes && digest::md5_hex(*bytes) == r.md5) {
                        renewals[school.org_dir].push_back(Renewal{*t.sotr_id, r.photo_id, file});
                        continue;
                    }
                }
                auto hashes = photos::image_hashes_of_file(file);
                if (!hashes) {
                    run_.sender.log(fmt::format("{}: {}", r.file, hashes.error().full()));
                    continue;
                }
                if (hashes->md5 == r.md5) {
                    renewals[school.org_dir].push_back(Renewal{*t.sotr_id, r.photo_id, file});
                    continue;
                }
                if (removed) {
                    // The very bytes of a photo the service removed stay off it.
                    if (run_.journal.removed_photo(*t.sotr_id, hashes->md5, {}, file.string()))
                        continue;
                    run_.sender.log(fmt::format(
                        "{}: фото{} снято с сервера, но файл изменён после этого — "
                        "отправляется новым фото",
                        text::escape_controls(r.file),
                        r.photo_id != 0 ? fmt::format(" photo_id={}", r.photo_id) : ""));
                    read_journal_photos(run_);
                    queue(school, t, file, *hashes, std::nullopt, std::nullopt, nullptr);
                    continue;
                }
                run_.sender.log(fmt::format(
                    "{}: файл изменён после синхронизации — отправляется заменой фото photo_id={}",
                    r.file, r.photo_id));
                // The answer is written into the journal with the rest of its photos.
                read_journal_photos(run_);
                queue(school, t, file, *hashes, r.photo_id, std::nullopt, sent);
            }
        }
    }
    renew_stamps(renewals);
}

void PhotoPush::renew_stamps(const std::map<fs::path, std::vector<Renewal>>& renewals) {
    for (const auto& [org_dir, seen] : renewals) {
        auto m = read_manifest(org_dir);
        if (!m)
            continue;
        bool changed = false;
        for (const Renewal& r : seen) {
            for (TeacherRec& t : m->teachers) {
                if (t.sotr_id != r.sotr_id)
                    continue;
                for (PhotoRec& p : t.photos) {
                    if (p.photo_id != r.photo_id || p.file != file_name_text(r.file))
                        continue;
                    const PhotoRec before = p;
                    stamp_photo(p, r.file);
                    changed |= p != before;
                }
            }
        }
        if (!changed)
            continue;
        if (auto w = write_manifest(org_dir, *m); !w)
            run_.sender.log(manifest_not_written_line(w.error()));
    }
}

}  // namespace push_detail
}  // namespace kev::ops::catalog
