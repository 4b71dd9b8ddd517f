#include "ops/catalog/renamed_folders.h"

#include <set>
#include <string>

#include "ops/catalog/catalog_names.h"
#include "ops/catalog/catalog_tree.h"
#include "ops/catalog/folder_listing.h"
#include "util/digest.h"
#include "util/file_io.h"

namespace kev::ops::catalog {

namespace fs = std::filesystem;

std::optional<fs::path> renamed_teacher_folder(const fs::path& school, const Manifest& m,
                                               const TeacherRec& rec) {
    std::set<std::string> sums;
    for (const PhotoRec& p : rec.photos) {
        if (!p.md5.empty())
            sums.insert(p.md5);
    }
    if (sums.empty())
        return std::nullopt;
    std::set<std::string> named;
    for (const TeacherRec& t : m.teachers)
        named.insert(teacher_folder(school, t).filename().native());
    for (const ListedEntry& folder : listed_entries(school)) {
        const std::string name = folder.path.filename().native();
        if (!folder.plain_folder || named.contains(name) || safe_component(name) != name)
            continue;
        for (const ListedEntry& file : listed_entries(folder.path)) {
            if (!file.plain_file || file.path.extension() == ".json")
                continue;
            if (auto bytes = fileio::read_file(file.path);
                bytes && sums.contains(digest::md5_hex(*bytes)))
                return folder.path;
        }
    }
    return std::nullopt;
}

}  // namespace kev::ops::catalog
