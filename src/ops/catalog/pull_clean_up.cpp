// The merge mode's clean-up: the records of photos and teachers the service no longer lists go,
// with the service's own previews and the teacher folders that hold nothing but those; cities the
// service dropped go from the city list, and their folders when empty.
#include <algorithm>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "ops/catalog/pull_steps.h"
#include "util/file_io.h"
#include "util/text.h"

namespace kev::ops::catalog::pull_detail {

namespace fs = std::filesystem;

bool Pull::needs_clean_up(const Manifest& m) const {
    return std::any_of(m.teachers.begin(), m.teachers.end(), [&](const TeacherRec& t) {
        if (t.sotr_id && !listed_.teachers.contains(*t.sotr_id))
            return true;
        return std::any_of(t.photos.begin(), t.photos.end(), [&](const PhotoRec& p) {
            return p.photo_id != 0 && !listed_.photos.contains(p.photo_id) &&
                   p.state == STATE_SYNCED;
        });
    });
}

bool Pull::clean_up_school(const fs::path& org_dir, Manifest& m) {
    bool changed = false;
    bool removed_files = false;
    std::set<std::uint64_t> kept_dropped;
    for (TeacherRec& t : m.teachers) {
        const fs::path folder = teacher_folder(org_dir, t);
        // What the push of a synchronisation would read of the folder is stale once a file of
        // it goes.
        const auto drop_listing = [&] {
            if (handover_ != nullptr)
                handover_->teacher_listings.erase(folder.native());
        };
        // A photo the service answered as stored and has never listed is taken as listed
        // late once, not as removed: its record stays, and only the memory of a removal is
        // noted (dropped again once the service lists it), so that no overwrite sends its file
        // as new meanwhile.
        std::set<std::uint64_t> late;
        for (PhotoRec& p : t.photos) {
            if (p.photo_id == 0 || listed_.photos.contains(p.photo_id) || p.state != STATE_SYNCED ||
                p.unlisted.value == 0)
                continue;
            late.insert(p.photo_id);
            p.unlisted = {};
            changed = true;
            journal_->kept().note_removal(
                ServiceRemoval{p.photo_id, t.sotr_id.value_or(0), m.org_id,
                               p.file.empty() ? std::string() : (folder / p.file).string(), p.md5,
                               p.ihash, t.fio});
            sender_.log(fmt::format(
                "фото {} пока не значится в каталоге сервера — {} не отправляется снова, "
                "сверим при следующей синхронизации",
                p.photo_id, text::escape_controls(p.file)));
        }
        auto gone = [&](const PhotoRec& p) {
            return p.photo_id != 0 && !listed_.photos.contains(p.photo_id) &&
                   p.state == STATE_SYNCED && !late.contains(p.photo_id);
        };
        // The program's own files in the folder: the service's previews under the names the
        // restore gave them, as the records name them. Anything else there is the studio's.
        std::set<std::string> own_previews;
        for (const PhotoRec& p : t.photos) {
            if (p.photo_id != 0 && p.file == preview_name(p.photo_id))
                own_previews.insert(p.file);
        }
        for (PhotoRec& p : t.photos) {
            if (!gone(p))
                continue;
            // Remembered where neither «Поверх» nor a lost record takes it.
            journal_->kept().note_removal(
                ServiceRemoval{p.photo_id, t.sotr_id.value_or(0), m.org_id,
                               p.file.empty() ? std::string() : (folder / p.file).string(), p.md5,
                               p.ihash, t.fio});
            // Only the service's own preview goes, and only from inside the school folder.
            const fs::path file = folder / p.file;
            const bool own_preview = p.file == preview_name(p.photo_id);
            if (own_preview && lies_inside(file, org_dir)) {
                std::error_code ec;
                if (fs::remove(file, ec)) {
                    removed_files = true;
                    drop_listing();
                }
            }
            journal_->erase(std::to_string(p.photo_id));
            if (!own_preview && !p.file.empty() && safe_component(p.file) && path_exists(file)) {
                // The studio's file stays, and its record says the service once had it: the
                // push must not send it again as a new photo.
                p.state = STATE_REMOVED;
                changed = true;
                sender_.log(fmt::format("фото {} снято с сервера — {} не отправляется снова",
                                        p.photo_id, text::escape_controls(p.file)));
            } else {
                sender_.log(fmt::format("фото {} снято с сервера — запись убрана", p.photo_id));
            }
        }
        const auto before = t.photos.size();
        std::erase_if(t.photos, gone);
        changed |= t.photos.size() != before;

        if (!t.sotr_id || listed_.teachers.contains(*t.sotr_id))
            continue;
        auto entries = fileio::sorted_entries(folder);
        const bool only_ours =
            entries && std::all_of(entries->begin(), entries->end(), [&](const fs::path& e) {
                std::error_code ec;
                return fs::is_regular_file(fs::symlink_status(e, ec)) && !ec &&
                       own_previews.count(e.filename().native()) > 0;
            });
        if (!entries || only_ours) {
            if (entries && lies_inside(folder, org_dir)) {
                std::error_code ec;
                fs::remove_all(folder, ec);
                removed_files = true;
                drop_listing();
            }
            sender_.log(fmt::format("учитель «{}» снят с сервера — папка убрана",
                                    text::escape_controls(t.fio)));
        } else {
            // The record stays with the service's old id, so that the push neither makes the
            // teacher again nor sends the folder's photos to it.
            kept_dropped.insert(*t.sotr_id);
            journal_->kept().note_removal(
                ServiceRemoval{0, *t.sotr_id, m.org_id, folder.string(), "", "", t.fio});
            if (handover_ != nullptr)
                handover_->dropped_teachers.insert(*t.sotr_id);
            sender_.log(
                fmt::format("учитель «{}» снят с сервера — не отправляется, пока вы не "
                            "перенесёте фото в другого учителя",
                            text::escape_controls(t.fio)));
        }
    }
    const auto before = m.teachers.size();
    std::erase_if(m.teachers, [&](const TeacherRec& t) {
        if (t.sotr_id && moved_away_.contains({org_dir, *t.sotr_id}))
            return true;
        return t.sotr_id && !listed_.teachers.contains(*t.sotr_id) &&
               !kept_dropped.contains(*t.sotr_id);
    });
    changed |= m.teachers.size() != before;
    if (removed_files) {
        // What was listed of these folders is stale now.
        school_dirs_.reset();
        md5_files_.reset();
    }
    return changed;
}

TextStatus Pull::clean_up() {
    std::vector<fs::path> schools;
    for_each_school_folder(root_, [&](const fs::path&, const fs::path& school) {
        const auto settled = settled_.find(school);
        if (settled == settled_.end() || settled->second)
            schools.push_back(school);
    });
    for (const fs::path& school : schools) {
        LoadedManifest loaded = load_manifest(school);
        if (!loaded.manifest || !clean_up_school(school, *loaded.manifest))
            continue;
        if (auto r = save_manifest(school, *loaded.manifest, loaded.bytes); !r)
            return r;
    }

    std::vector<CityDir> kept;
    for (CityDir& c : journal_->cities()) {
        if (listed_.cities.contains(c.city_id)) {
            kept.push_back(std::move(c));
            continue;
        }
        const auto name = safe_component(c.dir);
        if (!name)
            continue;
        const fs::path dir = root_ / *name;
        std::error_code ec;
        if (is_folder(dir) && fs::is_empty(dir, ec) && !ec && lies_inside(dir, root_))
            fs::remove(dir, ec);
    }
    journal_->cities() = std::move(kept);
    return {};
}

}  // namespace kev::ops::catalog::pull_detail
