/*
 * Uploads the photos in the archive's teacher folders in batches, leaving out those the service or
 * the current batch already holds. Each file is read, decoded and hashed, then compared with the
 * waiting batch and with the service's list; what remains becomes a record with a preview. A
 * confirmed batch is renamed after the service's ids and joins the service's list with its local
 * path, so later files are compared with it too. Files are deleted in one place only, where the
 * copy that stays is checked first.
 */
#include "ops/catalog/archive_upload.h"

#include <algorithm>
#include <span>
#include <system_error>

#include <fmt/format.h>

#include "ops/catalog/archive_listing.h"
#include "ops/catalog/catalog_names.h"
#include "ops/catalog/photo_duplicates.h"
#include "ops/catalog/photo_preview.h"
#include "ops/photos/image_hashes.h"
#include "ops/photos/image_rows.h"
#include "platform/move_no_replace.h"
#include "util/digest.h"
#include "util/file_io.h"
#include "util/text.h"

namespace kev::ops::catalog {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The photo id a server-named stem ("{city}_{org}_{teacher}_{photo}", at least four pieces)
// ends in.
std::optional<std::uint64_t> server_photo_id(std::string_view stem) {
    // "12_345_678_90" has three underscores and gives 90; "Ivanov_Ivan_Petrovich" has two and is
    // no server name.
    if (std::count(stem.begin(), stem.end(), '_') < 3)
        return std::nullopt;
    return kev::text::read_whole_number<std::uint64_t>(stem.substr(stem.rfind('_') + 1));
}

// Zero means the reply gave no usable id; for photo_id the caller takes that as a photo the
// service did not accept.
std::uint64_t reply_id(const json& o, const char* key) {
    auto it = o.find(key);
    if (it == o.end())
        return 0;
    if (it->is_number_unsigned())
        return it->get<std::uint64_t>();
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(it->get<std::int64_t>());
    return 0;
}

// The reply's elements, one per batch photo in order; nothing when the reply does not answer
// the batch photo for photo (no "result", another count, an element that is no object).
std::optional<std::vector<json>> answered_elements(const json& reply, std::size_t photos) {
    if (!reply.is_object())
        return std::nullopt;
    auto result = reply.find("result");
    if (result == reply.end() || !(result->is_array() || result->is_object()))
        return std::nullopt;
    std::vector<json> out(result->begin(), result->end());
    // Replies are paired with photos by position, so one element too few or too many would put ids
    // on the wrong files.
    if (out.size() != photos ||
        !std::all_of(out.begin(), out.end(), [](const json& e) { return e.is_object(); }))
        return std::nullopt;
    return out;
}

std::string dims(std::uint64_t w, std::uint64_t h) {
    return fmt::format("{}×{}", w, h);
}

// Walks the archive once. batch_ holds photos accepted but not yet posted, and their files have
// already been visited; tally_ gathers the counts for the closing message.
class PhotoStep {
  public:
    explicit PhotoStep(ArchivePhotoRun& run) : run_(run) {}

    Result<std::string, std::string> run();

  private:
    // False when a batch could not be sent: the run ends.
    bool photo(const fs::path& file, const json& base);
    bool send();
    std::string shown(const fs::path& p) const {
        return p.lexically_relative(run_.archive).string();
    }
    void log_duplicate(const fs::path& file, const std::string& why) {
        run_.sender.log(
            fmt::format("Дубль {}: {} — не загружаю, файл оставлен.", shown(file), why));
    }
    // The smaller copy goes only while the copy that stays is a real file of its own on disk.
    void drop_duplicate(const fs::path& file, const fs::path& kept, const std::string& why);

    ArchivePhotoRun& run_;
    std::vector<PendingTeacherPhoto> batch_;
    UploadTally tally_;
};

Result<std::string, std::string> PhotoStep::run() {
    for (const ArchiveSchool& s : run_.schools) {
        std::uint64_t city_id = s.city_id;
        std::uint64_t org_id = s.org_id;
        // Ids the service returned in this run outrank those in the school folder's name.
        if (auto it = run_.school_ids.find(s.path); it != run_.school_ids.end())
            std::tie(city_id, org_id) = it->second;
        const auto school_title = parse_title_with_ids(s.name);
        auto teachers = list_named_subfolders(s.path);
        if (!teachers)
            continue;
        for (const NamedPath& t : *teachers) {
            const auto teacher = parse_title_with_ids(t.name);
            // A folder without ids, such as one whose rename failed, has no teacher id to send and
            // is passed over.
            if (!teacher)
                continue;
            // The list is taken before any send renames files in this folder. A send touches only
            // files already visited, so the paths still to come remain valid.
            auto files = list_jpg_entries(t.path);
            if (!files)
                continue;
            const json base = {{"city", s.city_name},
                               {"city_id", city_id},
                               {"org_id", org_id},
                               {"organization", school_title ? school_title->title : s.name},
                               {"teacher", teacher->title},
                               {"teacher_id", teacher->second}};
            for (const fs::path& file : *files) {
                if (!photo(file, base))
                    return fail(std::string("Загрузка пакета учителей прервана."));
            }
        }
    }
    if (!batch_.empty() && !send())
        return fail(std::string("Загрузка пакета учителей прервана."));
    // Unconfirmed batches do not stop the walk, but they turn the final result into an error that
    // still states what was uploaded.
    if (tally_.unconfirmed_batches > 0) {
        return fail(fmt::format(
            "Синхронизация каталога учителей завершена не полностью: учителей — {}, загружено фото "
            "— {}; без подтверждения сервера пакетов — {} (фото — {}), их файлы не тронуты.",
            run_.teachers, tally_.uploaded, tally_.unconfirmed_batches, tally_.unconfirmed_photos));
    }
    return fmt::format(
        "Синхронизация каталога учителей завершена: учителей — {}, загружено фото — {}.",
        run_.teachers, tally_.uploaded);
}

// Deletes file only if kept is a regular file, not a link, and a different one from file. Any
// doubt leaves both in place and only logs the duplicate.
void PhotoStep::drop_duplicate(const fs::path& file, const fs::path& kept, const std::string& why) {
    std::error_code ec;
    const bool kept_there = fs::is_regular_file(fs::symlink_status(kept, ec)) && !ec;
    // A failed comparison counts as the same file, so an error here cannot lead to a deletion.
    const bool same = fs::equivalent(file, kept, ec) || ec;
    if (!kept_there || same) {
        log_duplicate(file, why);
        return;
    }
    fs::remove(file, ec);
    if (ec) {
        log_duplicate(file, why);
        return;
    }
    run_.sender.log(fmt::format("Дубль {}: {} — не загружаю, файл удалён (остаётся {}).",
                                shown(file), why, shown(kept)));
}

bool PhotoStep::send() {
    return post_teacher_photos(run_.client, batch_, run_.server_photos, run_.sender, tally_);
}

bool PhotoStep::photo(const fs::path& file, const json& base) {
    const std::string file_name = file_name_text(file);
    const auto named_id = server_photo_id(stem_text(file_name));
    // Every way out of this method goes through next, so each file moves the progress by one, even
    // when skipped, and a full batch is sent at once.
    auto next = [&] {
        run_.sender.progress(++run_.done, run_.total);
        return batch_.size() < ARCHIVE_BATCH_PHOTOS || send();
    };

    auto bytes = fileio::read_file(file);
    if (!bytes) {
        run_.sender.log(fmt::format("Пропускаю {}: {}", file_name, bytes.error().full()));
        return next();
    }
    auto image = photos::decode_grey_bounded(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
    if (!image) {
        run_.sender.log(
            fmt::format("Пропускаю {}: не читается как изображение: {}", file_name, image.error()));
        return next();
    }
    const std::string imagehash = photos::phash_hex(*image, 16);
    const std::string md5 = digest::md5_hex(*bytes);
    const std::uint64_t w = image->width;
    const std::uint64_t h = image->height;
    image.value() = photos::Image{};  // the preview decodes the bytes again, fitted
    auto preview = catalog_preview_of_bytes(*bytes);
    if (!preview) {
        run_.sender.log(fmt::format("Пропускаю {}: превью не получилось", file_name));
        return next();
    }

    // Only photos still waiting are searched here; those already posted are found through
    // server_photos further down.
    auto twin = std::find_if(batch_.begin(), batch_.end(), [&](const PendingTeacherPhoto& p) {
        return archive_ihash_match(p.record.value("imagehash", ""), imagehash);
    });
    if (twin != batch_.end()) {
        // With a waiting twin of 800×600, a 640×480 file is dropped and the twin stays. A 1024×768
        // file replaces the twin, whose own file is then removed. A 700×900 file also takes its
        // place in the batch, but both files stay on disk.
        if (twin->width >= w && twin->height >= h) {
            drop_duplicate(file, twin->path,
                           fmt::format("похож на {} ({})", shown(twin->path),
                                       dims(twin->width, twin->height)));
            return next();
        }
        const std::string why = fmt::format("похож на {} ({})", shown(file), dims(w, h));
        // One wider and the other taller: neither is the smaller copy, and both files stay.
        if (w >= twin->width && h >= twin->height)
            drop_duplicate(twin->path, file, why);
        else
            log_duplicate(twin->path, why);
        // Comes last, because the calls above still read the twin's path and size.
        batch_.erase(twin);
    }

    if (named_id) {
        auto known =
            std::find_if(run_.server_photos.begin(), run_.server_photos.end(),
                         [&](const ServerTeacherPhoto& p) { return p.photo_id == *named_id; });
        // An equal MD5 is enough; otherwise the picture must look alike and the service's copy
        // must be at least as large both ways. If the service has 800×600 and this file is a
        // 1024×768 version, it is sent again under its photo id.
        if (known != run_.server_photos.end() &&
            ((known->hash && *known->hash == md5) ||
             (known->ihash && archive_ihash_match(*known->ihash, imagehash) && known->width >= w &&
              known->height >= h))) {
            // Already on the service, and this file is its copy in the archive.
            if (!known->local)
                known->local = LocalTeacherPhoto{file, w, h};
            return next();
        }
    } else {
        // A file without a server name is compared by looks with the whole list, and the match of
        // largest area is taken. That match must still cover both sides: 1000×500 does not replace
        // a 600×600 file.
        const ServerTeacherPhoto* best = nullptr;
        for (const ServerTeacherPhoto& p : run_.server_photos) {
            if (!p.ihash || !archive_ihash_match(*p.ihash, imagehash))
                continue;
            if (best == nullptr || p.width * p.height > best->width * best->height)
                best = &p;
        }
        if (best != nullptr && best->width >= w && best->height >= h) {
            const std::string why = fmt::format("на сервере уже есть фото {} ({})", best->photo_id,
                                                dims(best->width, best->height));
            // The file may go only if this run knows a copy in the archive at least as large; a
            // copy on the service alone is no ground for deleting it.
            if (best->local && best->local->width >= w && best->local->height >= h)
                drop_duplicate(file, best->local->path, why);
            else
                log_duplicate(file, why);
            return next();
        }
    }

    json record = base;
    record["data_small"] = std::move(*preview);
    record["filename"] = file_name;
    record["height"] = h;
    record["imagehash"] = imagehash;
    record["md5"] = md5;
    // Null marks a photo whose name carries no service id.
    record["photo_id"] = named_id ? json(*named_id) : json(nullptr);
    record["width"] = w;
    batch_.push_back(PendingTeacherPhoto{file, std::move(record), w, h});
    return next();
}

}  // namespace

// Posts one batch and empties it on every path. False means the request itself failed and ends the
// run; an answer that does not fit the batch returns true, so later batches are still tried.
bool post_teacher_photos(const api::ApiClient& client, std::vector<PendingTeacherPhoto>& batch,
                         std::vector<ServerTeacherPhoto>& server_photos, const OpSender& sender,
                         UploadTally& tally) {
    json files = json::array();
    for (const PendingTeacherPhoto& p : batch)
        files.push_back(p.record);
    const json body = {{"files", std::move(files)}};
    auto reply = client.request("POST", "upload_teacher_photos",
                                body.dump(-1, ' ', false, json::error_handler_t::replace));
    if (!reply) {
        sender.log(
            fmt::format("Пакет учителей не загружен: {}", api::user_error_text(reply.error())));
        batch.clear();
        return false;
    }
    auto elements = answered_elements(*reply, batch.size());
    if (!elements) {
        // Without an answer photo for photo nothing can be told sent: the files keep their
        // names, so the next import offers them again.
        sender.log(fmt::format(
            "Пакет учителей: сервер не подтвердил загрузку ({} фото) — файлы не тронуты.",
            batch.size()));
        ++tally.unconfirmed_batches;
        tally.unconfirmed_photos += batch.size();
        batch.clear();
        return true;
    }
    for (std::size_t i = 0; i < batch.size(); ++i) {
        const json& e = (*elements)[i];
        const std::uint64_t photo_id = reply_id(e, "photo_id");
        // The service took no photo here: the file keeps its name and is not counted as uploaded.
        if (photo_id == 0)
            continue;
        const PendingTeacherPhoto& p = batch[i];
        // Ids 12, 345, 678 and 90 give "12_345_678_90.jpg", the form server_photo_id reads back,
        // so a later import can recognise the file.
        const fs::path renamed =
            p.path.parent_path() / fmt::format("{}_{}_{}_{}.jpg", reply_id(e, "city_id"),
                                               reply_id(e, "org_id"), reply_id(e, "teacher_id"),
                                               photo_id);
        // A failed rename keeps the old name.
        const bool moved = renamed != p.path && !platform::move_no_replace(p.path, renamed);
        // Records where the file really lies after the rename attempt, since a later duplicate may
        // be deleted on the strength of this path.
        server_photos.push_back(ServerTeacherPhoto{
            photo_id, p.record.value("imagehash", ""), p.record.value("md5", ""), p.width, p.height,
            LocalTeacherPhoto{moved ? renamed : p.path, p.width, p.height}});
        ++tally.uploaded;
    }
    batch.clear();
    return true;
}

// PhotoStep keeps a reference to run, which lives as this function's own parameter until the walk
// is over.
Result<std::string, std::string> upload_archive_photos(ArchivePhotoRun run) {
    return PhotoStep(run).run();
}

}  // namespace kev::ops::catalog
