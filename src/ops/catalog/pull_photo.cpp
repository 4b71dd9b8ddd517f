// The binding of one service photo to a file of its teacher's folder: the recorded file, a file
// with the photo's MD5, the preview already there or one fetched now; then its record and its
// journal entry.
#include <algorithm>
#include <span>

#include <fmt/format.h>

#include "ops/catalog/pull_steps.h"
#include "ops/photos/image_hashes.h"
#include "ops/photos/image_rows.h"
#include "util/digest.h"
#include "util/file_io.h"
#include "util/text.h"

namespace kev::ops::catalog::pull_detail {

namespace fs = std::filesystem;

namespace {

struct Fingerprints {
    std::string ph64;
    std::string dhash;
};

// Both empty when the bytes do not decode as an image; then why_not, when given, says why.
Fingerprints fingerprints_of(std::string_view bytes, std::string* why_not = nullptr) {
    auto img = photos::decode_grey_bounded(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    if (!img) {
        if (why_not != nullptr)
            *why_not = img.error().empty() ? std::string("ошибка декодирования") : img.error();
        return {};
    }
    return {photos::phash_hex(*img, 8), photos::dhash_hex(*img)};
}

Fingerprints fingerprints_of_file(const fs::path& path) {
    auto bytes = fileio::read_file(path);
    return bytes ? fingerprints_of(*bytes) : Fingerprints{};
}

// The catalog file path of a preview address: after its first "/cat/", else without its
// leading slashes.
std::string catalog_path_of(std::string_view url) {
    const auto at = url.find("/cat/");
    if (at != std::string_view::npos)
        return std::string(url.substr(at + 5));
    while (!url.empty() && url.front() == '/')
        url.remove_prefix(1);
    return std::string(url);
}

}  // namespace

std::optional<fs::path> Pull::find_by_md5(const fs::path& folder, const std::string& md5) {
    if (md5.empty())
        return std::nullopt;
    if (!md5_files_ || md5_folder_ != folder) {
        md5_folder_ = folder;
        md5_files_.emplace();
        if (auto entries = fileio::sorted_entries(folder)) {
            for (const fs::path& e : *entries) {
                if (is_folder(e) || ends_with(e.filename().native(), ".json") ||
                    fileio::is_temporary_name(e.filename().native()))  // a killed run's
                    continue;
                if (auto bytes = fileio::read_file(e))
                    md5_files_->emplace_back(e, digest::md5_hex(*bytes));
            }
        }
    }
    for (const auto& [path, sum] : *md5_files_) {
        if (sum == md5)
            return path;
    }
    return std::nullopt;
}

PhotoRec* Pull::record_of_sent(const fs::path& folder, TeacherRec& rec, PhotoIndex& index,
                               const ServerPhoto& p) {
    const bool has_unbound =
        std::any_of(rec.photos.begin(), rec.photos.end(), [](const PhotoRec& r) {
            return (r.photo_id == 0 && (r.state == STATE_NEW || r.state == STATE_SENT)) ||
                   r.state == STATE_REMOVED;
        });
    if (!has_unbound)
        return nullptr;
    const auto file = find_by_md5(folder, p.md5);
    if (!file)
        return nullptr;
    const std::string name = file_name_text(*file);
    for (std::size_t i = 0; i < rec.photos.size(); ++i) {
        PhotoRec& r = rec.photos[i];
        const bool waiting = r.photo_id == 0 && (r.state == STATE_NEW || r.state == STATE_SENT);
        if (r.file != name || !(waiting || r.state == STATE_REMOVED))
            continue;
        // The refill's fingerprint under the client reference gives way to the photo's own.
        if (waiting && !r.client_ref.empty())
            journal_->erase("c" + r.client_ref);
        if (r.state == STATE_SENT) {
            // A photo the service lists with the picture as it was sent says the request it
            // went in arrived: its other photos were stored as well. The file saved over since
            // says nothing of that request.
            if (r.md5 == p.md5)
                journal_->kept().mark_upload_arrived(r.client_ref);
            sender_.log(fmt::format(
                "{}: ответ на отправку не дошёл, но сервер сохранил фото (photo_id={}) — "
                "записано как отправленное",
                text::escape_controls(r.file), p.id_photo));
        }
        if (r.photo_id != 0) {
            auto old = index.find(r.photo_id);
            if (old != index.end() && old->second == i)
                index.erase(old);
        }
        r.photo_id = p.id_photo;
        index.insert_or_assign(p.id_photo, i);
        return &r;
    }
    return nullptr;
}

void Pull::take_sent_replacement(const fs::path& folder, TeacherRec& rec, PhotoRec& work,
                                 const ServerPhoto& p) {
    if (p.md5.empty() || work.photo_id == 0)
        return;
    // A record already bound to the service's picture needs nothing; one bound to the
    // service's preview carries the service's MD5, not its file's, and the original sent in
    // its place (whose MD5 the service may have listed all along) is the photo's file now.
    if (work.md5 == p.md5 && !ends_with(work.file, ".webp"))
        return;
    for (const PhotoRec& sent : rec.photos) {
        if (sent.photo_id != 0 || sent.state != STATE_SENT || sent.md5 != p.md5 ||
            (sent.file != work.file &&
             (!safe_component(sent.file) || !file_exists(folder, sent.file))))
            continue;
        // A larger file sent in the place of the photo's own is the photo now; the smaller
        // one is a copy the next push settles. Only a picture the service took since the
        // record was written says that the request it went in arrived: the original of a
        // preview was listed before it left.
        if (work.md5 != p.md5)
            journal_->kept().mark_upload_arrived(sent.client_ref);
        work.file = sent.file;
        work.md5 = sent.md5;
        work.w = sent.w;
        work.h = sent.h;
        work.ihash = sent.ihash;
        work.ph64 = sent.ph64;
        work.dhash = sent.dhash;
        work.client_ref = sent.client_ref;
        work.size = {};
        work.mtime = {};
        return;
    }
}

void Pull::settle_sent_replacements(TeacherRec& rec) {
    const auto taken = [&](const PhotoRec& sent) {
        return sent.photo_id == 0 && sent.state == STATE_SENT &&
               std::any_of(rec.photos.begin(), rec.photos.end(), [&](const PhotoRec& r) {
                   return r.photo_id != 0 && r.state == STATE_SYNCED && r.file == sent.file &&
                          r.md5 == sent.md5;
               });
    };
    std::erase_if(rec.photos, taken);
}

// A file at a time would be three status calls for a teacher of three photos; the listing is
// four calls, and the push of the same synchronisation reads it instead of listing the folder
// again.
std::optional<std::string> Pull::below_school(const std::string& folder) const {
    const std::size_t n = school_text_.size();
    if (!school_handle_ || folder.size() <= n + 1 || folder.compare(0, n, school_text_) != 0 ||
        folder[n] != fs::path::preferred_separator)
        return std::nullopt;
    return folder.substr(n + 1);
}

void Pull::list_teacher_folder(const fs::path& folder) {
    teacher_names_.reset();
    teacher_text_ = folder.native();
    if (handover_ == nullptr)
        return;
    // An earlier teacher's listing of the same folder is stale now.
    handover_->teacher_listings.erase(teacher_text_);
    if (auto relative = below_school(teacher_text_)) {
        if (auto handle = school_handle_->open_plain_folder(*relative))
            teacher_names_ = folder_names(*handle);
    }
}

void Pull::keep_teacher_listing() {
    if (teacher_names_)
        handover_->teacher_listings.insert_or_assign(teacher_text_, std::move(*teacher_names_));
    teacher_names_.reset();
}

bool Pull::file_exists(const fs::path& folder, const std::string& name) const {
    const std::string& dir = folder.native();
    if (teacher_names_ && dir == teacher_text_) {
        const FolderNames::Entry* entry = teacher_names_->find(name);
        if (entry == nullptr)
            return false;
        if (entry->plain_file || entry->plain_folder)
            return true;
        // a link: whether it leads anywhere is the status call's to say
    }
    if (auto relative = below_school(dir)) {
        *relative += fs::path::preferred_separator;
        *relative += name;
        return school_handle_->exists(*relative);
    }
    return path_exists(folder / name);
}

void Pull::photo(const fs::path& folder, TeacherRec& rec, PhotoIndex& index, const ServerPhoto& p,
                 std::uint64_t id_city, std::uint64_t id_org, std::uint64_t id_sotr) {
    const auto known = index.find(p.id_photo);
    PhotoRec* record = known != index.end() ? &rec.photos[known->second] : nullptr;
    if (record == nullptr)
        record = record_of_sent(folder, rec, index, p);
    const bool has_record = record != nullptr;
    // A known record is worked on in place: copying it cost four string allocations a photo.
    PhotoRec fresh;
    if (!has_record) {
        fresh.orig = ORIG_MISSING;
        fresh.w = p.w;
        fresh.h = p.h;
    }
    PhotoRec& work = has_record ? *record : fresh;
    if (work.md5.empty())
        work.md5 = p.md5;
    if (work.ihash.empty())
        work.ihash = p.ihash;
    work.state = STATE_SYNCED;
    work.unlisted = {};

    std::optional<fs::path> bound;
    if (has_record) {
        if (auto name = safe_component(record->file); name && file_exists(folder, *name))
            bound = folder / *name;
    }
    bool by_md5 = false;
    if (!bound) {
        bound = find_by_md5(folder, p.md5);
        by_md5 = bound.has_value();
    }
    if (bound) {
        // The service lists the file with the bytes a request without an answer sent it with:
        // that request arrived whole, whatever became of the file's record since («Поверх», a
        // lost catalog.json).
        if (!journal_->kept().unanswered_uploads.empty())
            journal_->kept().mark_upload_arrived_at(bound->string(), p.md5);
        work.file = file_name_text(*bound);
        // Its bytes were just seen to be the photo's.
        if (by_md5 && work.md5 == p.md5)
            stamp_photo(work, *bound);
        take_sent_replacement(folder, rec, work, p);
        work.orig = p.orig ? ORIG_PRESENT
                           : (ends_with(work.file, ".webp") ? ORIG_PREVIEW_ONLY : ORIG_MISSING);
        if (work.ph64.empty()) {
            const Fingerprints f = fingerprints_of_file(*bound);
            work.ph64 = f.ph64;
            work.dhash = f.dhash;
        }
    } else {
        const fs::path preview = folder / preview_name(p.id_photo);
        if (file_exists(folder, preview_name(p.id_photo))) {
            work.file = preview_name(p.id_photo);
            work.orig = p.orig ? ORIG_PRESENT : ORIG_MISSING;
            const Fingerprints f = fingerprints_of_file(preview);
            work.ph64 = f.ph64;
            work.dhash = f.dhash;
        } else if (p.preview_url && !path_exists(folder)) {
            // Nowhere to write it: fetched at every run, it would only fail again.
            sender_.log(
                fmt::format("фото {}: папки учителя {} нет — превью не скачано, привязка "
                            "по md5",
                            p.id_photo, text::escape_controls(folder.string())));
        } else if (p.preview_url) {
            auto fetched =
                client_.fetch_catalog_file(catalog_path_of(*p.preview_url), PREVIEW_TIMEOUT_SECS);
            if (!fetched || !fetched->has_value()) {
                sender_.log(fmt::format("фото {}: превью недоступно, привязка по md5", p.id_photo));
            } else {
                std::string why_not;
                const Fingerprints f = fingerprints_of(**fetched, &why_not);
                if (!why_not.empty()) {
                    // A bomb says so here ("изображение слишком большое…"), not only "unreadable".
                    sender_.log(fmt::format(
                        "фото {}: превью не читается как изображение ({}), привязка по md5",
                        p.id_photo, text::escape_controls(why_not)));
                } else if (auto written = write_via_temporary(
                               preview, folder / (preview_name(p.id_photo) + ".tmp"), **fetched);
                           !written) {
                    sender_.log(fmt::format("фото {}: превью не записалось ({}), привязка по md5",
                                            p.id_photo, text::escape_controls(written.error())));
                } else {
                    md5_files_.reset();
                    if (teacher_names_ && folder.native() == teacher_text_)
                        teacher_names_->add_file(preview_name(p.id_photo));
                    work.file = preview_name(p.id_photo);
                    work.orig = p.orig ? ORIG_PRESENT : ORIG_MISSING;
                    work.ph64 = f.ph64;
                    work.dhash = f.dhash;
                    ++summary_.previews_downloaded;
                }
            }
        }
    }

    if (handover_ != nullptr && !p.md5.empty() && work.md5 != p.md5)
        handover_->listed_md5.insert_or_assign(p.id_photo, p.md5);
    const std::string file = (folder / work.file).string();
    std::string_view dir = folder.native();
    if (file.compare(0, dir.size(), dir) != 0)
        dir = {};
    journal_->set(p.id_photo, PhotoEntryView{work.md5, work.ihash, work.ph64, work.dhash, work.w,
                                             work.h, id_city, id_org, id_sotr, dir,
                                             std::string_view(file).substr(dir.size())});
    if (!has_record) {
        fresh.photo_id = p.id_photo;
        index.emplace(p.id_photo, rec.photos.size());
        rec.photos.push_back(std::move(fresh));
        ++summary_.photos_added;
    }
}

}  // namespace kev::ops::catalog::pull_detail
