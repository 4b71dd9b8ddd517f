// The teacher of one service school: its record and folder found (by its id, by the folder's
// name or ids, by what the folder holds, in another school it was moved from), made when there
// is none, and its photos bound.
#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "ops/catalog/folder_listing.h"
#include "ops/catalog/pull_steps.h"
#include "ops/catalog/renamed_folders.h"
#include "util/digest.h"
#include "util/file_io.h"
#include "util/text.h"

namespace kev::ops::catalog::pull_detail {

namespace fs = std::filesystem;

namespace {

bool rename_folder(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::rename(from, to, ec);
    return !ec;
}

}  // namespace

NameHolders& FolderHolders::by_name() {
    if (!by_name_) {
        by_name_.emplace();
        for (const TeacherRec& t : manifest_.teachers) {
            if (t.sotr_id)
                by_name_->hold(file_name_text(teacher_folder(school_dir_, t)), *t.sotr_id);
        }
    }
    return *by_name_;
}

bool FolderHolders::held_by_other(const fs::path& folder, std::uint64_t id_sotr) {
    return by_name().held_by_other(file_name_text(folder), id_sotr);
}

void FolderHolders::hold(const fs::path& folder, std::uint64_t id_sotr) {
    if (by_name_)
        by_name_->hold(file_name_text(folder), id_sotr);
}

std::string FolderHolders::free_name(std::string_view fio, std::uint64_t id_org,
                                     std::uint64_t id_sotr) {
    std::string name = disk_folder_name(fio);
    if (held_by_other(school_dir_ / name, id_sotr))
        name = folder_name_with_ids(fio, id_org, id_sotr);
    return name;
}

void Pull::follow_renamed(const ServerOrg& o, const fs::path& school_dir, TeacherRec& rec,
                          FolderHolders& holders, const ServerTeacher& t, fs::path& folder) {
    if (!path_exists(folder)) {
        bool undecided = false;
        const UnclaimedFolder* found =
            recognised(rec.fio, t.id_sotr, signs_of(rec), school_dir, undecided);
        if (found == nullptr)
            return;
        if (found->school != school_dir) {
            // The service keeps the teacher where it was, and the catalog's requests move no
            // teacher between schools: the record cannot follow the folder there, and the
            // folder made a new teacher would be this one's twin (the push leaves it so).
            sender_.log(fmt::format(
                "учитель «{}»: папка «{}» перенесена на диске в «{}», а на сервере учитель в "
                "школе «{}» — сервер не переносит учителей между школами по запросам каталога, "
                "фото из папки не отправляются; верните папку или восстановите каталог «Поверх» "
                "(папка вернётся в школу «{}», как на сервере)",
                text::escape_controls(rec.fio), text::escape_controls(file_name_text(folder)),
                below_root_text(root_, found->school), text::escape_controls(o.title),
                text::escape_controls(o.title)));
            return;
        }
        sender_.log(fmt::format(
            "учитель «{}»: папка «{}» переименована в «{}» — запись следует за ней",
            text::escape_controls(rec.fio), text::escape_controls(file_name_text(folder)),
            text::escape_controls(file_name_text(found->folder))));
        folder = found->folder;
        rec.dir = file_name_text(folder);
        holders.hold(folder, t.id_sotr);
        claimed_.insert(folder.native());
        return;
    }
    // The record names its folder from here on: a fio that changes no longer moves it.
    if (rec.dir.empty())
        rec.dir = file_name_text(folder);
    // The service renamed the teacher: the folder under the old name (and the studio's files
    // in it) moves to the new one, or «Поверх» would make a second folder by it. A folder the
    // studio named as it liked keeps its name.
    if (!merge_ || rec.fio == t.fio || file_name_text(folder) != disk_folder_name(rec.fio))
        return;
    const fs::path target = school_dir / holders.free_name(t.fio, o.id_org, t.id_sotr);
    if (target.lexically_normal() == folder.lexically_normal() || path_exists(target) ||
        !rename_folder(folder, target))
        return;
    sender_.log(fmt::format("учитель «{}» переименован на сервере в «{}» — папка переименована",
                            text::escape_controls(rec.fio), text::escape_controls(t.fio)));
    ChildDirIndex& dirs = dirs_of(school_dirs_, school_dir);
    dirs.remove(folder);
    dirs.add(target);
    folder = target;
    rec.dir = file_name_text(folder);
    holders.hold(folder, t.id_sotr);
    claimed_.insert(folder.native());
}

std::optional<TeacherRec> Pull::moved_teacher(const fs::path& school_dir, FolderHolders& holders,
                                              const ServerOrg& o, const ServerTeacher& t,
                                              fs::path& folder) {
    if (!merge_)
        return std::nullopt;
    auto& homes = catalog_folders().homes;
    const auto home = homes.find(t.id_sotr);
    if (home == homes.end() || home->second == school_dir)
        return std::nullopt;
    const fs::path old_school = home->second;
    auto old = read_manifest(old_school);
    if (!old)
        return std::nullopt;
    for (const TeacherRec& r : old->teachers) {
        if (r.sotr_id != t.id_sotr)
            continue;
        const fs::path from = teacher_folder(old_school, r);
        if (!is_folder(from))
            return std::nullopt;
        std::string name = file_name_text(from);
        if (holders.held_by_other(school_dir / name, t.id_sotr) || path_exists(school_dir / name))
            name = holders.free_name(t.fio, o.id_org, t.id_sotr);
        const fs::path target = school_dir / name;
        if (path_exists(target) || !rename_folder(from, target))
            return std::nullopt;
        sender_.log(
            fmt::format("учитель «{}» переведён на сервере в школу «{}» — папка «{}» "
                        "перенесена туда",
                        text::escape_controls(t.fio), text::escape_controls(o.title),
                        text::escape_controls(file_name_text(from))));
        dirs_of(school_dirs_, school_dir).add(target);
        claimed_.insert(target.native());
        moved_away_.emplace(old_school, t.id_sotr);
        homes.erase(home);
        folder = target;
        TeacherRec moved = r;
        moved.dir = name;
        return moved;
    }
    return std::nullopt;
}

CatalogFolders& Pull::catalog_folders() {
    if (!folders_) {
        // Who holds each picture is asked only of a folder without a record, so it is gathered
        // only then.
        PictureHolders holders;
        if (server_ != nullptr) {
            for (const ServerCity& c : server_->cities)
                for (const ServerOrg& o : c.orgs)
                    for (const ServerTeacher& t : o.teachers)
                        if (t.id_sotr != 0)
                            holders.add(signs_of(t), t.id_sotr);
        }
        folders_.emplace(read_catalog_folders(root_, std::move(holders)));
        read_unclaimed_files(*folders_);
    }
    return *folders_;
}

bool Pull::held_before(const ServerTeacher& t) {
    for (const ServerPhoto& p : t.photos) {
        if (journal_->had_entry(p.id_photo))
            return true;
    }
    const auto& removed = journal_->kept().removed_by_service;
    if (std::any_of(removed.begin(), removed.end(),
                    [&](const ServiceRemoval& r) { return r.sotr_id == t.id_sotr; }))
        return true;
    return catalog_folders().homes.contains(t.id_sotr);
}

const UnclaimedFolder* Pull::recognised(const std::string& fio, std::uint64_t id_sotr,
                                        const FolderSigns& signs, const fs::path& school_dir,
                                        bool& undecided) {
    if (signs.empty())
        return nullptr;
    const Recognition r = recognise(catalog_folders(), signs, id_sotr, claimed_);
    if (r.candidates.empty())
        undecided = std::any_of(r.shared.begin(), r.shared.end(),
                                [&](const UnclaimedFolder* u) { return u->school == school_dir; });
    if (r.candidates.size() > 1) {
        undecided = true;
        sender_.log(fmt::format(
            "учитель «{}»: его снимки есть в папках {} — какая из них его, не угадываем: папки "
            "и записи не тронуты; оставьте его снимки в одной из них",
            text::escape_controls(fio), folders_text(root_, r.candidates)));
    } else if (r.candidates.empty() && !r.shared.empty()) {
        sender_.log(fmt::format(
            "учитель «{}»: в {} {} только снимки, которые есть и у других учителей, — по ним "
            "папка учителя не узнаётся",
            text::escape_controls(fio), r.shared.size() == 1 ? "папке" : "папках",
            folders_text(root_, r.shared)));
    }
    return r.folder();
}

std::optional<fs::path> Pull::move_here(const fs::path& school_dir, FolderHolders& holders,
                                        const ServerOrg& o, const ServerTeacher& t,
                                        const UnclaimedFolder& from) {
    std::string name = file_name_text(from.folder);
    if (holders.held_by_other(school_dir / name, t.id_sotr) || path_exists(school_dir / name))
        name = holders.free_name(t.fio, o.id_org, t.id_sotr);
    const fs::path target = school_dir / name;
    if (path_exists(target) || !rename_folder(from.folder, target))
        return std::nullopt;
    sender_.log(fmt::format(
        "учитель «{}»: папка «{}» школы «{}» узнана по снимкам — перенесена в школу «{}», как "
        "на сервере",
        text::escape_controls(t.fio), text::escape_controls(file_name_text(from.folder)),
        text::escape_controls(file_name_text(from.school)), text::escape_controls(o.title)));
    dirs_of(school_dirs_, school_dir).add(target);
    return target;
}

TextStatus Pull::teacher(const ServerOrg& o, const fs::path& school_dir, Manifest& m,
                         TeacherIndex& index, FolderHolders& holders, const ServerTeacher& t,
                         std::uint64_t id_city) {
    const auto known = index.find(t.id_sotr);
    TeacherRec* rec = known != index.end() ? &m.teachers[known->second] : nullptr;
    fs::path folder;
    if (rec != nullptr) {
        folder = teacher_folder(school_dir, *rec);
        follow_renamed(o, school_dir, *rec, holders, t, folder);
    } else if (auto moved = moved_teacher(school_dir, holders, o, t, folder)) {
        holders.hold(folder, t.id_sotr);
        index.emplace(t.id_sotr, m.teachers.size());
        m.teachers.push_back(std::move(*moved));
        rec = &m.teachers.back();
    } else {
        ChildDirIndex& dirs = dirs_of(school_dirs_, school_dir);
        auto found = dirs.find(std::pair(o.id_org, t.id_sotr), t.fio, merge_);
        // Two fios cut or replaced to one name (or namesakes) would share one folder, and each
        // teacher's photos would be taken for the other's.
        if (found && holders.held_by_other(*found, t.id_sotr))
            found.reset();
        const fs::path own = school_dir / holders.free_name(t.fio, o.id_org, t.id_sotr);
        // A folder whose record is gone (or that the studio renamed meanwhile) is known by
        // the teacher's photos in it, and keeps the name it has; one in another school of the
        // city is the teacher's the service moved, and moves here. A teacher the catalog never
        // held takes no folder so: the studio's folder that shares a picture with her is the
        // studio's own new teacher.
        bool by_files = false;
        bool undecided = false;
        if (!found && !path_exists(own) && held_before(t)) {
            if (const UnclaimedFolder* u =
                    recognised(t.fio, t.id_sotr, signs_of(t), school_dir, undecided)) {
                if (u->school != school_dir)
                    found = move_here(school_dir, holders, o, t, *u);
                else if (!holders.held_by_other(u->folder, t.id_sotr))
                    found = u->folder;
            }
            by_files = found.has_value();
        }
        if (found) {
            folder = *found;
            if (merge_ && !by_files) {
                const fs::path& target = own;
                // A folder of the fio's very name is the one the push sent; it keeps it.
                if (found->lexically_normal() != target.lexically_normal() &&
                    file_name_text(*found) != t.fio && !path_exists(target) &&
                    rename_folder(*found, target)) {
                    folder = target;
                    dirs.remove(*found);
                    dirs.add(target);
                }
            }
        } else {
            folder = own;
            // Of two folders with the teacher's pictures (or one holding only her pictures that
            // others hold too), a third, empty one would be taken for the teacher's, and the
            // others sent as new teachers.
            if (!undecided && !path_exists(folder)) {
                std::error_code ec;
                fs::create_directories(folder, ec);
                if (ec)
                    return fail(fmt::format("создать учителя: {}", fileio::errno_text(ec.value())));
                dirs.add(folder);
            }
        }
        holders.hold(folder, t.id_sotr);
        claimed_.insert(folder.native());
        rec = waiting_teacher(school_dir, m, found, folder);
        if (rec != nullptr) {
            // The push sent this folder's record, and the service made the teacher, but its
            // answer never came: the record takes the id the answer would have given it, so
            // that one record stands for the folder and its photos go up once.
            index.emplace(t.id_sotr, std::size_t(rec - m.teachers.data()));
            rec->sotr_id = t.id_sotr;
            rec->dir = file_name_text(folder);
        } else {
            index.emplace(t.id_sotr, m.teachers.size());
            m.teachers.push_back(
                TeacherRec{new_local_ref(), t.id_sotr, t.fio, file_name_text(folder), {}});
            rec = &m.teachers.back();
            ++summary_.teachers_created;
        }
    }
    if (merge_ && rec->fio != t.fio)
        rec->fio = t.fio;
    PhotoIndex photos;
    for (std::size_t i = 0; i < rec->photos.size(); ++i)
        photos.try_emplace(rec->photos[i].photo_id, i);
    list_teacher_folder(folder);
    for (const ServerPhoto& p : t.photos) {
        if (p.id_photo == 0) {
            sender_.log(fmt::format("фото без id у учителя «{}» — пропущено",
                                    text::escape_controls(t.fio)));
            continue;
        }
        photo(folder, *rec, photos, p, id_city, o.id_org, t.id_sotr);
        count_photo();
    }
    settle_sent_replacements(*rec);
    keep_teacher_listing();
    return {};
}

TeacherRec* Pull::waiting_teacher(const fs::path& school_dir, Manifest& m,
                                  const std::optional<fs::path>& found, const fs::path& folder) {
    const std::string now = normalize_name(file_name_text(folder));
    const std::string before = found ? normalize_name(file_name_text(*found)) : now;
    for (TeacherRec& r : m.teachers) {
        if (r.sotr_id)
            continue;
        const std::string own = normalize_name(file_name_text(teacher_folder(school_dir, r)));
        if (own == now || own == before)
            return &r;
    }
    return nullptr;
}

}  // namespace kev::ops::catalog::pull_detail
