// The photos of the push, second half: each queued file goes with its preview through
// upload_teacher_photos, and the service's answers are written into the manifests and the
// journal.
#include <algorithm>
#include <span>
#include <system_error>

#include <fmt/format.h>

#include "ops/catalog/catalog_names.h"
#include "ops/catalog/photo_preview.h"
#include "ops/catalog/push_photo_steps.h"
#include "ops/catalog/set_aside.h"
#include "util/file_io.h"
#include "util/text.h"

namespace kev::ops::catalog::push_detail {

namespace {

std::string preview_of(const fs::path& file) {
    auto bytes = fileio::read_file(file);
    if (!bytes)
        return {};
    return catalog_preview_of_bytes(*bytes).value_or("");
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

}  // namespace

void PhotoPush::queue(const CatalogOrgFolder& school, const TeacherRec& t, const fs::path& file,
                      const photos::ImageHashes& hashes, std::optional<std::uint64_t> photo_id,
                      std::optional<std::string> replaced_file, const PhotoRec* waiting,
                      bool replaces_preview) {
    UploadItem item;
    item.photo_id = photo_id;
    item.replaced_file = std::move(replaced_file);
    item.replaces_preview = replaces_preview && item.replaced_file;
    item.org_dir = school.org_dir;
    item.folder = file.parent_path();
    item.file_name = file_name_text(file);
    item.hashes = hashes;
    // The refill's record already names the reference it is to be sent under; a file whose
    // record went since it was sent without an answer goes again under the reference it went
    // under then.
    if (waiting && !waiting->client_ref.empty()) {
        item.client_ref = waiting->client_ref;
    } else {
        item.client_ref = run_.journal.unanswered_upload_ref(file.string(), hashes.md5);
        item.was_sent = !item.client_ref.empty();
        if (item.client_ref.empty())
            item.client_ref = new_local_ref();
    }
    if (waiting) {
        item.pending_key = pending_key(*waiting);
        item.was_sent = waiting->state == STATE_SENT;
    }
    item.city = city_title(school);
    item.organization = school.manifest.title;
    item.teacher = t.fio;
    item.city_id = school.manifest.city_id;
    item.org_id = school.manifest.org_id;
    item.teacher_id = *t.sotr_id;
    // Asked before any replacement goes (again, after a lost reply or a kill): the service
    // that lists the photo with this very picture has taken it, and takes it as if answered.
    if (photo_id && run_.handover != nullptr) {
        const auto listed = run_.handover->listed_md5.find(*photo_id);
        if (listed != run_.handover->listed_md5.end() && listed->second == hashes.md5) {
            read_journal_photos(run_);
            run_.sender.log(
                fmt::format("{}: сервер уже хранит этот снимок как фото photo_id={} — "
                            "записано как отправленное, не отправляется снова",
                            text::escape_controls(item.file_name), *photo_id));
            if (item.replaced_file)
                take_out_replaced(item, *photo_id);
            record_answer(item, *photo_id);
            return;
        }
    }
    queue_.push_back(std::move(item));
}

bool PhotoPush::apply_answer(const UploadItem& item, const json& answer) {
    const auto id = positive_id(answer.value("photo_id", json()));
    if (!id)
        return false;
    ++run_.summary.photos_sent;
    if (answer.value("created", json()) == json(true))
        ++run_.summary.photos_new;
    if (auto dup = positive_id(answer.value("dup_of_sotr", json())); dup && *dup != item.teacher_id)
        run_.sender.log(
            fmt::format("{}: дубль снимка у учителя {} — проверьте папку", item.file_name, *dup));

    if (item.replaced_file)
        take_out_replaced(item, *id);
    record_answer(item, *id);
    return true;
}

// The file the item replaces leaves the catalog once the service has taken the item.
void PhotoPush::take_out_replaced(const UploadItem& item, std::uint64_t id) {
    const fs::path own = item.folder / item.file_name;
    const fs::path old = *item.replaced_file;
    const auto old_size = photos::read_stored_image_size(old);
    const bool smaller =
        old_size && std::uint64_t{old_size->width} * old_size->height < item.pixels();
    // A preview goes whatever its size: the original now stands for the photo.
    if (!plain_file(old) || old.string() == own.string() || !lies_inside(old, run_.root) ||
        same_file(old, own) || !(smaller || item.replaces_preview))
        return;
    const std::string name = file_name_text(old);
    // The service's preview under the name the restore gave it is the program's own file; any
    // other is the studio's and is only set aside.
    Result<std::optional<fs::path>, std::string> taken_out = std::optional<fs::path>();
    if (name == fmt::format("{}.webp", id)) {
        std::error_code ec;
        fs::remove(old, ec);
        if (ec)
            taken_out =
                fail(fmt::format("удаление {}: {}", old.string(), fileio::errno_text(ec.value())));
    } else {
        taken_out = take_out_duplicate(run_.root, old, own);
    }
    if (!taken_out) {
        log_not_taken_out(name, taken_out.error());
        return;
    }
    const std::string why = smaller
                                ? fmt::format("заменён файлом большего разрешения, photo_id={}", id)
                                : fmt::format("превью заменено оригиналом, photo_id={}", id);
    // Only a file really deleted is a removed file; one set aside says where it went.
    if (const auto& place = *taken_out) {
        run_.sender.log(fmt::format("{} перенесён в {} — {}", name, place->string(), why));
        return;
    }
    run_.journal.deleted.push_back(
        DeletedEntry{now_seconds(), old.string(), "",
                     smaller ? fmt::format("заменен файлом большего разрешения (photo_id={})", id)
                             : fmt::format("превью заменено оригиналом (photo_id={})", id)});
    run_.sender.log(fmt::format("удален {} — {}", name, why));
}

void PhotoPush::record_answer(const UploadItem& item, std::uint64_t id) {
    const fs::path own = item.folder / item.file_name;
    if (auto m = read_manifest(item.org_dir)) {
        auto t = std::find_if(m->teachers.begin(), m->teachers.end(),
                              [&](const TeacherRec& r) { return r.sotr_id == item.teacher_id; });
        if (t != m->teachers.end()) {
            PhotoRec rec = record_of(item, id, STATE_SYNCED);
            stamp_photo(rec, own);
            if (!item.photo_id)
                rec.unlisted.value = 1;
            // The file's records without a service id (the refill's among them) give way to
            // this one, whether it takes a photo's record or a new one.
            std::erase_if(t->photos, [&](const PhotoRec& p) {
                return p.photo_id == 0 &&
                       (p.file == item.file_name ||
                        (!item.pending_key.empty() && p.client_ref == item.client_ref));
            });
            auto same = std::find_if(t->photos.begin(), t->photos.end(),
                                     [&](const PhotoRec& p) { return p.photo_id == id; });
            if (same != t->photos.end())
                *same = rec;
            else
                t->photos.push_back(rec);
            if (auto w = write_manifest(item.org_dir, *m); !w)
                run_.sender.log(manifest_not_written_line(w.error()));
        }
    }
    if (!item.pending_key.empty())
        forget_entry(item.pending_key);
    run_.journal.put_photo(std::to_string(id),
                           JournalPhoto{item.hashes.md5, item.hashes.ihash, item.hashes.ph64,
                                        item.hashes.dhash, item.hashes.w, item.hashes.h,
                                        item.city_id, item.org_id, item.teacher_id, own.string()});
}

PhotoPush::BatchEnd PhotoPush::upload(std::span<const UploadItem> batch, std::size_t number) {
    json files = json::array();
    for (const UploadItem& item : batch)
        files.push_back(upload_object(item));
    const json body = {{"files", std::move(files)}};
    const std::string batch_ref = new_local_ref();
    if (auto recorded = record_sent(batch, batch_ref); !recorded) {
        run_.sender.log(fmt::format("пакет не отправлен: {}", recorded.error()));
        return BatchEnd::NotSent;
    }
    auto reply = send_once(run_.client, "upload_teacher_photos", body.dump());
    if (!reply) {
        ++run_.summary.batches_unanswered;
        if (outcome_unknown(reply.error())) {
            // The service may have stored the photos: they are not sent again in this run,
            // and the next synchronisation finds them in its catalog or sends them again
            // under the same references (the request stays in the journal).
            ++run_.summary.batches_lost;
            run_.summary.photos_unanswered += batch.size();
            read_journal_photos(run_);
            run_.sender.log(fmt::format(
                "пакет {}: ответ сервера не получен ({}) — {} фото сверим при следующей "
                "синхронизации",
                number, lost_reply_text(reply.error()), batch.size()));
            return BatchEnd::Lost;
        }
        forget_sent(batch_ref);
        unrecord_sent(batch);
        run_.sender.log(fmt::format("пакет не отправлен: {}", api::user_error_text(reply.error())));
        return BatchEnd::NotSent;
    }
    // The service answered: what it took is in its answer, the rest it did not take.
    forget_sent(batch_ref);
    const bool refused = report_reply_notice(*reply, run_.sender).has_value();
    const json* result = nullptr;
    if (reply->is_object()) {
        auto it = reply->find("result");
        if (it != reply->end() && it->is_array())
            result = &*it;
    }
    if (result == nullptr) {
        // The service answered, but not with the photos: nothing is recorded or deleted, and
        // the next push sends them again unless the next pull finds them in its catalog.
        ++run_.summary.batches_unanswered;
        unrecord_sent(batch);
        if (!refused)
            run_.sender.log(fmt::format(
                "пакет {}: ответ сервера не читается — {} фото {}", number, batch.size(),
                text::count_form(batch.size(), "не отмечено отправленным",
                                 "не отмечены отправленными", "не отмечены отправленными")));
    } else {
        std::vector<UploadItem> unanswered;
        for (const UploadItem& item : batch) {
            bool answered = false;
            for (const json& answer : *result) {
                if (!answer.is_object())
                    continue;
                const json ref = answer.value("client_ref", json());
                if (ref.is_string() && ref.get<std::string>() == item.client_ref) {
                    answered = apply_answer(item, answer);
                    break;
                }
            }
            if (!answered)
                unanswered.push_back(item);
        }
        unrecord_sent(unanswered);
    }
    return refused ? BatchEnd::Refused : BatchEnd::Answered;
}

}  // namespace kev::ops::catalog::push_detail
