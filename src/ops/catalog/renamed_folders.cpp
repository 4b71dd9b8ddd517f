#include "ops/catalog/renamed_folders.h"

#include <fmt/format.h>

#include "ops/catalog/catalog_names.h"
#include "ops/catalog/catalog_tree.h"
#include "ops/catalog/folder_listing.h"
#include "util/digest.h"
#include "util/file_io.h"

namespace kev::ops::catalog {

namespace fs = std::filesystem;

namespace {

std::string preview_file_name(std::uint64_t id_photo) {
    return fmt::format("{}.webp", id_photo);
}

}  // namespace

FolderSigns signs_of(const TeacherRec& rec) {
    FolderSigns signs;
    for (const PhotoRec& p : rec.photos) {
        if (!p.md5.empty())
            signs.md5s.insert(p.md5);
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

std::optional<fs::path> folder_holding(const fs::path& school, const Manifest& m,
                                       const FolderSigns& signs) {
    if (signs.empty())
        return std::nullopt;
    std::set<std::string> named;
    for (const TeacherRec& t : m.teachers)
        named.insert(teacher_folder(school, t).filename().native());
    for (const ListedEntry& folder : listed_entries(school)) {
        const std::string name = folder.path.filename().native();
        if (!folder.plain_folder || named.contains(name) || safe_component(name) != name ||
            is_set_aside_name(file_name_text(folder.path)))
            continue;
        const std::vector<ListedEntry> files = listed_entries(folder.path);
        for (const ListedEntry& file : files) {
            if (file.plain_file && signs.previews.contains(file.path.filename().native()))
                return folder.path;
        }
        if (signs.md5s.empty())
            continue;
        for (const ListedEntry& file : files) {
            if (!file.plain_file || file.path.extension() == ".json")
                continue;
            if (auto bytes = fileio::read_file(file.path);
                bytes && signs.md5s.contains(digest::md5_hex(*bytes)))
                return folder.path;
        }
    }
    return std::nullopt;
}

std::optional<fs::path> renamed_teacher_folder(const fs::path& school, const Manifest& m,
                                               const TeacherRec& rec) {
    return folder_holding(school, m, signs_of(rec));
}

}  // namespace kev::ops::catalog
