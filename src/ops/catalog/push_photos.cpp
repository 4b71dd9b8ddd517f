// The photos of the push: the files the records do not know are fingerprinted and compared
// with every photo of the journal, duplicates settled, the rest uploaded with their previews
// through upload_teacher_photos, and the service's answers written into the manifests and the
// journal.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <span>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "ops/catalog/catalog_names.h"
#include "ops/catalog/photo_duplicates.h"
#include "ops/catalog/photo_preview.h"
#include "ops/catalog/push_steps.h"
#include "ops/photos/image_decode.h"
#include "ops/photos/image_hashes.h"
#include "util/file_io.h"
#include "util/text.h"

namespace kev::ops::catalog::push_detail {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

struct UploadItem {
    std::optional<std::uint64_t> photo_id;  // the service photo this one replaces
    std::optional<std::string> replaced_file;
    fs::path org_dir;
    fs::path folder;
    std::string file_name;
    photos::ImageHashes hashes;
    std::string client_ref;
    std::string city;
    std::string organization;
    std::string teacher;
    std::uint64_t city_id = 0;
    std::uint64_t org_id = 0;
    std::uint64_t teacher_id = 0;

    std::uint64_t pixels() const { return std::uint64_t{hashes.w} * hashes.h; }
    std::string path_text() const { return (folder / file_name).string(); }
};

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

std::vector<fs::path> entries_or_none(const fs::path& folder) {
    auto entries = fileio::sorted_entries(folder);
    return entries ? std::move(*entries) : std::vector<fs::path>{};
}

// The teacher's own folder's images, then the loose images of the school folder named after
// the teacher.
std::vector<fs::path> teacher_files(const fs::path& org_dir, const TeacherRec& t) {
    std::vector<fs::path> out;
    const fs::path folder = teacher_folder_of(org_dir, t);
    if (plain_folder(folder)) {
        for (const fs::path& e : entries_or_none(folder)) {
            if (plain_file(e) && is_catalog_image(e))
                out.push_back(e);
        }
    }
    const std::string key = normalize_name(t.fio);
    for (const fs::path& e : entries_or_none(org_dir)) {
        if (!plain_file(e) || !is_catalog_image(e))
            continue;
        auto named = teacher_name_from_stem(kev::text::utf8_lossy(e.stem().string()));
        if (named && named->second == key)
            out.push_back(e);
    }
    return out;
}

template <class Lower>
bool known(const TeacherRec& t, const std::string& name, Lower lower) {
    const std::string wanted = lower(name);
    return std::any_of(t.photos.begin(), t.photos.end(),
                       [&](const PhotoRec& p) { return lower(p.file) == wanted; });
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

std::string preview_of(const fs::path& file) {
    auto bytes = fileio::read_file(file);
    if (!bytes)
        return {};
    auto img = photos::decode_image_bounded(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()), 0);
    if (!img)
        return {};
    return catalog_preview_base64(*img).value_or("");
}

json upload_object(const UploadItem& item) {
    return {{"city", item.city},
            {"city_id", item.city_id},
            {"client_ref", item.client_ref},
            {"data_small", preview_of(item.folder / item.file_name)},
            {"filename", item.file_name},
            {"height", item.hashes.h},
            {"imagehash", item.hashes.ihash},
            {"md5", item.hashes.md5},
            {"org_id", item.org_id},
            {"organization", item.organization},
            {"photo_id", item.photo_id ? json(*item.photo_id) : json()},
            {"teacher", item.teacher},
            {"teacher_id", item.teacher_id},
            {"width", item.hashes.w}};
}

class PhotoPush {
  public:
    explicit PhotoPush(PushRun& run) : run_(run), index_(run.journal.photos) {}

    CatalogText run();

  private:
    void hash_pass();
    void settle(const CatalogOrgFolder& school, const TeacherRec& t, const fs::path& file,
                const photos::ImageHashes& hashes);
    void queue(const CatalogOrgFolder& school, const TeacherRec& t, const fs::path& file,
               const photos::ImageHashes& hashes, std::optional<std::uint64_t> photo_id,
               std::optional<std::string> replaced_file);
    enum class BatchEnd { Answered, Refused, NotSent };
    BatchEnd upload(std::span<const UploadItem> batch, std::size_t number);
    void apply_answer(const UploadItem& item, const json& answer);
    std::string city_title(const CatalogOrgFolder& school) const;

    PushRun& run_;
    JournalPhotoIndex index_;
    std::vector<UploadItem> queue_;
};

std::string PhotoPush::city_title(const CatalogOrgFolder& school) const {
    if (school.manifest.city_id != 0) {
        for (const CityDir& c : run_.journal.cities) {
            if (c.city_id == school.manifest.city_id)
                return c.title;
        }
    }
    return file_name_text(school.city_dir);
}

void PhotoPush::hash_pass() {
    std::uint64_t count = 0;
    for (const CatalogOrgFolder& school : find_catalog_org_folders(run_.root)) {
        for (const TeacherRec& t : school.manifest.teachers) {
            for (const fs::path& f : teacher_files(school.org_dir, t))
                count += !known(t, file_name_text(f), text::ascii_lower);
        }
    }
    if (count > 0)
        run_.sender.log(fmt::format("Проверяем {} файлов на дубли…", count));
    const std::uint64_t total = std::max<std::uint64_t>(count, 1);

    std::uint64_t hashed = 0;
    for (const CatalogOrgFolder& school : find_catalog_org_folders(run_.root)) {
        for (const TeacherRec& t : school.manifest.teachers) {
            if (!t.sotr_id)
                continue;
            for (const fs::path& f : teacher_files(school.org_dir, t)) {
                if (known(t, file_name_text(f), text::to_lower))
                    continue;
                auto hashes = photos::image_hashes_of_file(f);
                if (!hashes) {
                    run_.sender.log(
                        fmt::format("{}: {}", file_name_text(f), hashes.error().full()));
                    continue;
                }
                run_.sender.progress(++hashed, total);
                settle(school, t, f, *hashes);
            }
        }
    }
}

void PhotoPush::settle(const CatalogOrgFolder& school, const TeacherRec& t, const fs::path& file,
                       const photos::ImageHashes& hashes) {
    const std::string own = file.string();
    const std::string name = file_name_text(file);
    const auto key = index_.first_match(hashes, own);
    if (!key) {
        queue(school, t, file, hashes, std::nullopt, std::nullopt);
        return;
    }
    const JournalPhoto& match = run_.journal.photos.at(*key);
    if (match.sotr_id == *t.sotr_id) {
        if (match.w * match.h < std::uint64_t{hashes.w} * hashes.h) {
            if (auto id = decimal_key(*key)) {
                queue(school, t, file, hashes, id, match.file);
            } else {
                queue(school, t, file, hashes, std::nullopt, std::nullopt);
            }
            return;
        }
        // Only a copy whose winner lies on this disk, inside the catalog, goes: the service's
        // word alone is no reason to lose a file.
        const fs::path winner = match.file;
        if (match.file.empty() || !plain_file(winner) || !lies_inside(winner, run_.root) ||
            same_file(winner, file)) {
            run_.sender.log(fmt::format(
                "{}: такой же снимок уже есть на сервере (photo_id={}), но его файла нет в "
                "каталоге — файл оставлен и не отправлен",
                name, *key));
            return;
        }
        std::error_code ec;
        fs::remove(file, ec);
        run_.journal.deleted.push_back(DeletedEntry{
            now_seconds(), own, dims_text(hashes.w, hashes.h),
            fmt::format("дубль photo_id={}, победитель {}", *key, dims_text(match.w, match.h))});
        run_.sender.log(fmt::format("удален дубль {} ({}), победитель photo_id={}", name,
                                    dims_text(hashes.w, hashes.h), *key));
        return;
    }
    if (decimal_key(*key)) {
        if (auto m = read_manifest(school.org_dir)) {
            auto rec = std::find_if(m->teachers.begin(), m->teachers.end(),
                                    [&](const TeacherRec& r) { return r.sotr_id == t.sotr_id; });
            if (rec != m->teachers.end()) {
                UploadItem flagged;
                flagged.file_name = name;
                flagged.hashes = hashes;
                rec->photos.push_back(
                    record_of(flagged, 0, std::string(STATE_DUPLICATE_PREFIX) + *key));
                (void)write_manifest(school.org_dir, *m);
            }
        }
    }
    run_.sender.log(fmt::format(
        "{}: такой же снимок уже есть у другого учителя (photo_id={}) — проверьте папку", name,
        *key));
}

void PhotoPush::queue(const CatalogOrgFolder& school, const TeacherRec& t, const fs::path& file,
                      const photos::ImageHashes& hashes, std::optional<std::uint64_t> photo_id,
                      std::optional<std::string> replaced_file) {
    UploadItem item;
    item.photo_id = photo_id;
    item.replaced_file = std::move(replaced_file);
    item.org_dir = school.org_dir;
    item.folder = file.parent_path();
    item.file_name = file_name_text(file);
    item.hashes = hashes;
    item.client_ref = new_local_ref();
    item.city = city_title(school);
    item.organization = school.manifest.title;
    item.teacher = t.fio;
    item.city_id = school.manifest.city_id;
    item.org_id = school.manifest.org_id;
    item.teacher_id = *t.sotr_id;
    queue_.push_back(std::move(item));
}

void PhotoPush::apply_answer(const UploadItem& item, const json& answer) {
    const auto id = positive_id(answer.value("photo_id", json()));
    if (!id)
        return;
    ++run_.summary.photos_sent;
    if (answer.value("created", json()) == json(true))
        ++run_.summary.photos_new;
    if (auto dup = positive_id(answer.value("dup_of_sotr", json())); dup && *dup != item.teacher_id)
        run_.sender.log(
            fmt::format("{}: дубль снимка у учителя {} — проверьте папку", item.file_name, *dup));

    const fs::path own = item.folder / item.file_name;
    if (item.replaced_file) {
        const fs::path old = *item.replaced_file;
        if (plain_file(old) && old.string() != own.string() && lies_inside(old, run_.root) &&
            !same_file(old, own)) {
            run_.journal.deleted.push_back(
                DeletedEntry{now_seconds(), old.string(), "",
                             fmt::format("заменен файлом большего разрешения (photo_id={})", *id)});
            std::error_code ec;
            fs::remove(old, ec);
            run_.sender.log(
                fmt::format("удален {} — заменён файлом большего разрешения, photo_id={}",
                            file_name_text(old), *id));
        }
    }

    if (auto m = read_manifest(item.org_dir)) {
        auto t = std::find_if(m->teachers.begin(), m->teachers.end(),
                              [&](const TeacherRec& r) { return r.sotr_id == item.teacher_id; });
        if (t != m->teachers.end()) {
            const PhotoRec rec = record_of(item, *id, STATE_SYNCED);
            auto same = std::find_if(t->photos.begin(), t->photos.end(),
                                     [&](const PhotoRec& p) { return p.photo_id == *id; });
            if (same != t->photos.end()) {
                *same = rec;
            } else {
                std::erase_if(t->photos, [&](const PhotoRec& p) {
                    return p.photo_id == 0 && p.file == item.file_name;
                });
                t->photos.push_back(rec);
            }
            (void)write_manifest(item.org_dir, *m);
        }
    }
    run_.journal.photos[std::to_string(*id)] = JournalPhoto{
        item.hashes.md5, item.hashes.ihash, item.hashes.ph64, item.hashes.dhash, item.hashes.w,
        item.hashes.h,   item.city_id,      item.org_id,      item.teacher_id,   own.string()};
}

PhotoPush::BatchEnd PhotoPush::upload(std::span<const UploadItem> batch, std::size_t number) {
    json files = json::array();
    for (const UploadItem& item : batch)
        files.push_back(upload_object(item));
    const json body = {{"files", std::move(files)}};
    auto reply = run_.client.request("POST", "upload_teacher_photos", body.dump());
    if (!reply) {
        ++run_.summary.batches_unanswered;
        run_.sender.log(fmt::format("пакет не отправлен: {}", api::user_error_text(reply.error())));
        return BatchEnd::NotSent;
    }
    const bool refused = report_reply_notice(*reply, run_.sender).has_value();
    const json* result = nullptr;
    if (reply->is_object()) {
        auto it = reply->find("result");
        if (it != reply->end() && it->is_array())
            result = &*it;
    }
    if (result == nullptr) {
        // What the service made of these photos is unknown: nothing is recorded or deleted, and
        // the next push sends them again.
        ++run_.summary.batches_unanswered;
        if (!refused)
            run_.sender.log(fmt::format(
                "пакет {}: ответ сервера не читается — {} фото не отмечены отправленными", number,
                batch.size()));
    } else {
        for (const UploadItem& item : batch) {
            for (const json& answer : *result) {
                if (!answer.is_object())
                    continue;
                const json ref = answer.value("client_ref", json());
                if (ref.is_string() && ref.get<std::string>() == item.client_ref) {
                    apply_answer(item, answer);
                    break;
                }
            }
        }
    }
    return refused ? BatchEnd::Refused : BatchEnd::Answered;
}

CatalogText PhotoPush::run() {
    hash_pass();
    std::stable_sort(queue_.begin(), queue_.end(), [](const UploadItem& a, const UploadItem& b) {
        return a.pixels() > b.pixels();
    });
    const CatalogQuotas quotas = fetch_catalog_quotas(run_.client, run_.album_id);
    if (quotas.cat_photos && *quotas.cat_photos < queue_.size()) {
        run_.sender.log(
            fmt::format("квота cat_photos: отправим {} из {} (остальное в следующий раз)",
                        *quotas.cat_photos, queue_.size()));
        queue_.resize(static_cast<std::size_t>(*quotas.cat_photos));
    }
    for (std::size_t at = 0; at < queue_.size(); at += PHOTO_BATCH_SIZE) {
        const std::size_t n = std::min(PHOTO_BATCH_SIZE, queue_.size() - at);
        const BatchEnd end = upload(std::span(queue_).subspan(at, n), at / PHOTO_BATCH_SIZE + 1);
        if (end == BatchEnd::NotSent)
            break;
        if (auto w = write_catalog_journal(run_.root, run_.journal); !w)
            return fail(std::move(w).error());
        run_.sender.progress(at + n, queue_.size());
        if (end == BatchEnd::Refused)
            break;
    }
    if (auto w = write_catalog_journal(run_.root, run_.journal); !w)
        return fail(std::move(w).error());
    return push_summary_text(run_.summary, fetch_catalog_quotas(run_.client, run_.album_id));
}

}  // namespace

CatalogText push_photos(PushRun& run) {
    return PhotoPush(run).run();
}

}  // namespace kev::ops::catalog::push_detail
