// The photos of the push, first half: the files the records do not know are fingerprinted and
// compared with every photo of the journal, and duplicates settled; the rest is queued for the
// upload (push_upload.cpp).
#include <algorithm>
#include <charconv>
#include <chrono>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "ops/catalog/catalog_names.h"
#include "ops/catalog/folder_listing.h"
#include "ops/catalog/push_photo_steps.h"
#include "ops/catalog/set_aside.h"
#include "util/file_io.h"
#include "util/text.h"

namespace kev::ops::catalog::push_detail {

std::uint64_t now_seconds() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    return static_cast<std::uint64_t>(
        std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(since).count()));
}

std::optional<std::uint64_t> decimal_key(std::string_view key) {
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), value);
    if (key.empty() || ec != std::errc() || end != key.data() + key.size())
        return std::nullopt;
    return value;
}

bool waits_for_upload(const PhotoRec& p) {
    return p.photo_id == 0 && (p.state == STATE_NEW || p.state == STATE_SENT);
}

std::string pending_key(const PhotoRec& p) {
    return p.client_ref.empty() ? std::string() : "c" + p.client_ref;
}

std::uint64_t pixels_of(const photos::ImageHashes& h) {
    return std::uint64_t{h.w} * h.h;
}

bool same_file(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    const bool eq = fs::equivalent(a, b, ec);
    return !ec && eq;
}

PhotoRec record_of(const UploadItem& item, std::uint64_t id, const std::string& state) {
    return PhotoRec{
        id,    item.file_name,    item.hashes.md5,  item.hashes.w,     item.hashes.h,  ORIG_PRESENT,
        state, item.hashes.ihash, item.hashes.ph64, item.hashes.dhash, item.client_ref};
}

namespace {

// The loose images of a school folder with the teacher key their names give, in listing
// order; listed once per school, not once per teacher.
using LooseImages = std::vector<std::pair<std::string, fs::path>>;
LooseImages loose_images(const fs::path& org_dir) {
    LooseImages out;
    for (ListedEntry& e : listed_entries(org_dir)) {
        if (!is_catalog_image(e.path) || !e.plain_file)
            continue;
        if (auto named = teacher_name_from_stem(kev::text::utf8_lossy(e.path.stem().string())))
            out.emplace_back(std::move(named->second), std::move(e.path));
    }
    return out;
}

// The teacher's own folder's images, then the loose images of the school folder named after
// the teacher.
std::vector<fs::path> teacher_files(const fs::path& org_dir, const LooseImages& loose,
                                    const TeacherRec& t, const SyncHandover* handover) {
    std::vector<fs::path> out;
    const fs::path folder = teacher_folder(org_dir, t);
    const FolderNames* held = nullptr;
    if (handover != nullptr) {
        auto it = handover->teacher_listings.find(folder.native());
        held = it != handover->teacher_listings.end() ? &it->second : nullptr;
    }
    if (held != nullptr) {
        for (const FolderNames::Entry& e : held->entries) {
            if (e.plain_file && is_catalog_image_name(e.name))
                out.push_back(folder / e.name);
        }
    } else if (auto entries = plain_folder_entries(folder)) {
        for (ListedEntry& e : *entries) {
            if (e.plain_file && is_catalog_image(e.path))
                out.push_back(std::move(e.path));
        }
    }
    const std::string key = normalize_name(t.fio);
    for (const auto& [named, e] : loose) {
        if (named == key && plain_file(e))  // an earlier teacher's settling may have moved it
            out.push_back(e);
    }
    return out;
}

// Whether a record of the teacher (one not waiting for its upload) names the file, by ASCII
// case (the first look) or by full lower case (the second).
bool known_ascii(const TeacherRec& t, const std::string& name) {
    return std::any_of(t.photos.begin(), t.photos.end(), [&](const PhotoRec& p) {
        return !waits_for_upload(p) && text::ascii_equal_ignoring_case(p.file, name);
    });
}

bool known_lower(const TeacherRec& t, const std::string& name) {
    const std::string wanted = text::to_lower(name);
    return std::any_of(t.photos.begin(), t.photos.end(), [&](const PhotoRec& p) {
        return !waits_for_upload(p) && text::to_lower(p.file) == wanted;
    });
}

const PhotoRec* waiting_record(const TeacherRec& t, const std::string& name) {
    const std::string wanted = text::to_lower(name);
    auto it = std::find_if(t.photos.begin(), t.photos.end(), [&](const PhotoRec& p) {
        return waits_for_upload(p) && text::to_lower(p.file) == wanted;
    });
    return it == t.photos.end() ? nullptr : &*it;
}

}  // namespace

std::string PhotoPush::city_title(const CatalogOrgFolder& school) const {
    if (school.manifest.city_id != 0) {
        for (const CityDir& c : run_.journal.cities) {
            if (c.city_id == school.manifest.city_id)
                return c.title;
        }
    }
    return file_name_text(school.city_dir);
}

// The refill files the photo of a teacher or school that the service did not know yet without
// their ids; the tree rows have given them theirs since, and the duplicate test goes by them.
void PhotoPush::own_waiting_entry(const CatalogOrgFolder& school, const TeacherRec& t,
                                  const PhotoRec& p) {
    auto it = run_.journal.photos.find(pending_key(p));
    if (!t.sotr_id || it == run_.journal.photos.end())
        return;
    JournalPhoto& entry = it->second;
    if (entry.sotr_id == 0)
        entry.sotr_id = *t.sotr_id;
    if (entry.org_id == 0)
        entry.org_id = school.manifest.org_id;
    if (entry.city_id == 0)
        entry.city_id = school.manifest.city_id;
    run_.journal.photo_changed(it->first);
}

void PhotoPush::forget_entry(const std::string& key) {
    run_.journal.erase_photo(key);
    index_.forget(key);
}

// A photo sent in a request whose reply was lost (or whose run was killed), when the service is
// seen to have stored another photo of that request: the request arrived whole, so this one was
// stored too, and the service, which does not list it, removed it since. It is not sent again.
void PhotoPush::take_as_removed(const CatalogOrgFolder& school, const TeacherRec& t,
                                const PhotoRec& sent, const PhotoRec* waiting) {
    read_journal_photos(run_);
    PhotoRec removed = sent;
    removed.state = STATE_REMOVED;
    // Kept where «Поверх» and a lost record cannot take it, like a removal the service listed.
    run_.journal.note_removal(ServiceRemoval{
        0, *t.sotr_id, school.manifest.org_id,
        (teacher_folder(school.org_dir, t) / sent.file).string(), sent.md5, sent.ihash, t.fio});
    run_.cities_changed = true;
    run_.sender.log(fmt::format(
        "{}: пакет, в котором фото ушло, сервер сохранил, но этого фото в его каталоге нет — "
        "снято с сервера, не отправляется снова",
        text::escape_controls(sent.file)));
    change_record(school, t, waiting, removed);
}

void PhotoPush::settle_arrived(const CatalogOrgFolder& school, TeacherRec& t) {
    if (!t.sotr_id || run_.journal.unanswered_uploads.empty())
        return;
    for (PhotoRec& p : t.photos) {
        if (p.photo_id != 0 || p.state != STATE_SENT || !run_.journal.upload_arrived(p.client_ref))
            continue;
        take_as_removed(school, t, p, &p);
        p.state = STATE_REMOVED;
    }
}

bool PhotoPush::settled_as_arrived(const CatalogOrgFolder& school, const TeacherRec& t,
                                   const fs::path& file, const photos::ImageHashes& hashes,
                                   const PhotoRec* waiting) {
    if (!run_.journal.upload_arrived_at(file.string(), hashes.md5))
        return false;
    UploadItem sent;
    sent.file_name = file_name_text(file);
    sent.hashes = hashes;
    take_as_removed(school, t, record_of(sent, 0, STATE_SENT), waiting);
    return true;
}

void PhotoPush::hash_pass() {
    // The files each teacher's records do not know, listed once: counted first (for the
    // progress), fingerprinted after the journal's index is made.
    struct Unknown {
        std::size_t school;
        std::size_t teacher;
        std::vector<fs::path> files;
    };
    std::vector<Unknown> unknown;
    std::uint64_t count = 0;
    for (std::size_t s = 0; s < run_.schools.size(); ++s) {
        CatalogOrgFolder& school = run_.schools[s];
        const LooseImages loose = loose_images(school.org_dir);
        const std::size_t before = unknown.size();
        for (std::size_t i = 0; i < school.manifest.teachers.size(); ++i) {
            settle_arrived(school, school.manifest.teachers[i]);
            const TeacherRec& t = school.manifest.teachers[i];
            // The service dropped the teacher: nothing goes to it until the studio moves the
            // photos to another teacher.
            if (t.sotr_id && teacher_dropped(run_, *t.sotr_id))
                continue;
            std::vector<fs::path> files;
            for (fs::path& f : teacher_files(school.org_dir, loose, t, run_.handover)) {
                if (!known_ascii(t, file_name_text(f)))
                    files.push_back(std::move(f));
            }
            count += files.size();
            if (!files.empty())
                unknown.push_back(Unknown{s, i, std::move(files)});
            for (const PhotoRec& p : t.photos) {
                if (waits_for_upload(p)) {
                    read_journal_photos(run_);
                    own_waiting_entry(school, t, p);
                }
            }
        }
        // A school with nothing to send needs its records no longer.
        if (unknown.size() == before)
            std::vector<TeacherRec>().swap(school.manifest.teachers);
    }
    // Only files the records do not know are compared with the journal.
    if (count > 0) {
        read_journal_photos(run_);
        index_ = JournalPhotoIndex(run_.journal.photos);
    }
    if (count > 0)
        run_.sender.log(fmt::format("Проверяем {} {} на дубли…", count,
                                    text::count_form(count, "файл", "файла", "файлов")));
    const std::uint64_t total = std::max<std::uint64_t>(count, 1);

    std::uint64_t hashed = 0;
    for (const Unknown& u : unknown) {
        const CatalogOrgFolder& school = run_.schools[u.school];
        const TeacherRec& t = school.manifest.teachers[u.teacher];
        if (!t.sotr_id)
            continue;
        for (const fs::path& f : u.files) {
            // An earlier file's settling may have taken this one away.
            if (!plain_file(f))
                continue;
            const std::string name = file_name_text(f);
            if (known_lower(t, name))
                continue;
            auto hashes = photos::image_hashes_of_file(f);
            if (!hashes) {
                run_.sender.log(fmt::format("{}: {}", file_name_text(f), hashes.error().full()));
                continue;
            }
            run_.sender.progress(++hashed, total);
            settle(school, t, f, *hashes, waiting_record(t, name));
        }
    }
    // The requests seen stored are settled, each of their photos listed or taken as removed.
    const auto settled = run_.journal.unanswered_uploads.size();
    std::erase_if(run_.journal.unanswered_uploads,
                  [](const UnansweredUpload& u) { return u.arrived != 0; });
    if (run_.journal.unanswered_uploads.size() != settled)
        run_.cities_changed = true;
}

CatalogText PhotoPush::run() {
    edited_pass();
    hash_pass();
    std::stable_sort(queue_.begin(), queue_.end(), [](const UploadItem& a, const UploadItem& b) {
        return a.pixels() > b.pixels();
    });
    const CatalogQuotas quotas =
        fetch_catalog_quotas(run_.client, run_.album_id, run_.quota_probes);
    if (quotas.cat_photos && *quotas.cat_photos < queue_.size()) {
        run_.sender.log(
            fmt::format("квота cat_photos: отправим {} из {} (остальное в следующий раз)",
                        *quotas.cat_photos, queue_.size()));
        queue_.resize(static_cast<std::size_t>(*quotas.cat_photos));
    }
    for (std::size_t at = 0; at < queue_.size(); at += PHOTO_BATCH_SIZE) {
        const std::size_t n = std::min(PHOTO_BATCH_SIZE, queue_.size() - at);
        const BatchEnd end = upload(std::span(queue_).subspan(at, n), at / PHOTO_BATCH_SIZE + 1);
        if (end == BatchEnd::NotSent || end == BatchEnd::Lost)
            break;
        // The journal is written once, after the last batch: each batch's answers are in the
        // school's records already, and a killed run's next pull makes the entries of every
        // photo the service lists anew. Written per batch, a push of a few photos into a large
        // city rewrote its whole journal file every four photos.
        run_.sender.progress(at + n, queue_.size());
        if (end == BatchEnd::Refused)
            break;
    }
    if (journal_touched(run_)) {
        read_journal_photos(run_);
        if (auto w = write_catalog_journal(run_.root, run_.journal); !w)
            return fail(std::move(w).error());
    }
    std::string summary = push_summary_text(
        run_.summary, fetch_catalog_quotas(run_.client, run_.album_id, run_.quota_probes));
    if (run_.summary.batches_lost > 0)
        return fail(fmt::format(
            "{} — ответ сервера на отправку фото не получен, отправленное сверим при следующей "
            "синхронизации",
            summary));
    return summary;
}

CatalogText push_photos(PushRun& run) {
    return PhotoPush(run).run();
}

}  // namespace kev::ops::catalog::push_detail
