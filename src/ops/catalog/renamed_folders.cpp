/*
 * Matches teacher folders on disk that no manifest record names to teachers, using picture md5s
 * and preview file names as signs. read_catalog_folders walks the schools and gathers the records
 * whose folder is gone, the unclaimed folders and who holds which sign. read_unclaimed_files must
 * run next, since it fills in the names and md5s that recognise compares with one teacher's signs.
 * The result separates folders matched by a sign of that teacher alone from those matched only by
 * signs shared with others.
 */
#include "ops/catalog/renamed_folders.h"

#include <algorithm>

#include <fmt/format.h>

#include "ops/catalog/catalog_names.h"
#include "ops/catalog/catalog_tree.h"
#include "ops/catalog/folder_listing.h"
#include "util/digest.h"
#include "util/file_io.h"
#include "util/text.h"

namespace kev::ops::catalog {

namespace fs = std::filesystem;

namespace {

std::string preview_file_name(std::uint64_t id_photo) {
    return fmt::format("{}.webp", id_photo);
}

// The first teacher to bring a key holds it, and a different one turns the value to 0, meaning
// shared. Ids 7, 9, 7 for one key leave 0, so a later repeat can't win it back.
void hold(std::unordered_map<std::string, std::uint64_t>& held, const std::string& key,
          std::uint64_t id_sotr) {
    auto [it, fresh] = held.try_emplace(key, id_sotr);
    if (!fresh && it->second != id_sotr)
        it->second = 0;
}

// A key nobody holds counts as the teacher's own; a shared one, stored as 0, equals no nonzero id.
bool held_by(const std::unordered_map<std::string, std::uint64_t>& held, const std::string& key,
             std::uint64_t id_sotr) {
    const auto it = held.find(key);
    return it == held.end() || it->second == id_sotr;
}

bool holds_any(const std::set<std::string>& wanted, const std::set<std::string>& there) {
    return std::any_of(wanted.begin(), wanted.end(),
                       [&](const std::string& w) { return there.contains(w); });
}

bool holds(const UnclaimedFolder& u, const FolderSigns& signs) {
    return holds_any(signs.previews, u.names) || holds_any(signs.md5s, u.md5s);
}

}  // namespace

FolderSigns signs_of(const TeacherRec& rec) {
    FolderSigns signs;
    for (const PhotoRec& p : rec.photos) {
        if (!p.md5.empty())
            signs.md5s.insert(p.md5);
        // A file name is a sign only when it is built from the photo's id, as "12.webp" for photo
        // 12; other files are recognised by md5 alone.
        if (p.photo_id != 0 && p.file == preview_file_name(p.photo_id))
            signs.previews.insert(p.file);
    }
    return signs;
}

FolderSigns signs_of(const ServerTeacher& teacher) {
    FolderSigns signs;
    for (const ServerPhoto& p : teacher.photos) {
        if (!p.md5.empty())
            signs.md5s.insert(p.md5);
        if (p.id_photo != 0)
            signs.previews.insert(preview_file_name(p.id_photo));
    }
    return signs;
}

void PictureHolders::add(const FolderSigns& signs, std::uint64_t id_sotr) {
    for (const std::string& m : signs.md5s)
        hold(md5s_, m, id_sotr);
    for (const std::string& p : signs.previews)
        hold(previews_, p, id_sotr);
}

FolderSigns PictureHolders::own(const FolderSigns& signs, std::uint64_t id_sotr) const {
    FolderSigns out;
    for (const std::string& m : signs.md5s)
        if (held_by(md5s_, m, id_sotr))
            out.md5s.insert(m);
    for (const std::string& p : signs.previews)
        if (held_by(previews_, p, id_sotr))
            out.previews.insert(p);
    return out;
}

CatalogFolders read_catalog_folders(const fs::path& root, PictureHolders holders) {
    CatalogFolders out{{}, std::move(holders), {}, {}};
    for_each_school_folder(root, [&](const fs::path&, const fs::path& school) {
        if (is_set_aside_name(file_name_text(school)))
            return;
        // A manifest that can't be read counts as empty, so all its ordinary subfolders become
        // unclaimed.
        const Manifest m = read_manifest(school).value_or(Manifest{});
        std::set<std::string> named;
        for (const TeacherRec& t : m.teachers) {
            const fs::path folder = teacher_folder(school, t);
            // Recorded before the id check, so the folder of a teacher without a sotr_id still
            // isn't taken for unclaimed.
            named.insert(folder.filename().native());
            if (!t.sotr_id)
                continue;
            out.holders.add(signs_of(t), *t.sotr_id);
            // If several schools record the same id, the first one visited stays its home.
            out.homes.try_emplace(*t.sotr_id, school);
            if (!is_folder(folder))
                out.lost.push_back(LostRecord{school, t});
        }
        for (const ListedEntry& folder : listed_entries(school)) {
            const std::string name = folder.path.filename().native();
            if (!folder.plain_folder || named.contains(name) || safe_component(name) != name ||
                is_set_aside_name(file_name_text(folder.path)))
                continue;
            out.unclaimed.push_back(UnclaimedFolder{school, folder.path, {}, {}});
        }
    });
    return out;
}

void read_unclaimed_files(CatalogFolders& catalog) {
    for (UnclaimedFolder& u : catalog.unclaimed) {
        for (const ListedEntry& file : listed_entries(u.folder)) {
            if (!file.plain_file || file.path.extension() == ".json")
                continue;
            u.names.insert(file.path.filename().native());
            // A file that fails to read still leaves its name in the set, so a preview can match
            // without its md5.
            if (auto bytes = fileio::read_file(file.path))
                u.md5s.insert(digest::md5_hex(*bytes));
        }
    }
    std::erase_if(catalog.unclaimed, [](const UnclaimedFolder& u) { return u.names.empty(); });
}

// The result points into catalog.unclaimed, so it is valid only while that vector stays unchanged.
Recognition recognise(const CatalogFolders& catalog, const FolderSigns& signs,
                      std::uint64_t id_sotr, const std::unordered_set<std::string>& taken) {
    Recognition out;
    if (signs.empty())
        return out;
    const FolderSigns own = catalog.holders.own(signs, id_sotr);
    for (const UnclaimedFolder& u : catalog.unclaimed) {
        // The disk is asked again because a folder may have been moved since the walk.
        if (taken.contains(u.folder.native()) || !is_folder(u.folder))
            continue;
        if (holds(u, own))
            out.candidates.push_back(&u);
        else if (holds(u, signs))
            out.shared.push_back(&u);
    }
    return out;
}

std::string below_root_text(const fs::path& root, const fs::path& path) {
    return text::escape_controls(
        kev::text::utf8_lossy(path.lexically_relative(root).generic_string()));
}

std::string folders_text(const fs::path& root, const std::vector<const UnclaimedFolder*>& folders) {
    std::string out;
    for (const UnclaimedFolder* u : folders) {
        if (!out.empty())
            out += ", ";
        out += fmt::format("«{}»", below_root_text(root, u->folder));
    }
    return out;
}

}  // namespace kev::ops::catalog
