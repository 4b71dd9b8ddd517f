// A teacher folder the studio renamed, or one whose record is gone: the folder is known by what
// it holds, so that it is not taken for a new teacher (an empty second one on the service, whose
// photos would be flagged as another teacher's).
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "ops/catalog/manifest.h"
#include "ops/catalog/server_catalog.h"

namespace kev::ops::catalog {

// What a teacher folder is known by: the MD5s of its photos, and the names of the previews the
// pull wrote into it ("{photo_id}.webp": the service's ids are its own, and a folder holding only
// previews has no other sign).
struct FolderSigns {
    std::set<std::string> md5s;
    std::set<std::string> previews;
    bool empty() const { return md5s.empty() && previews.empty(); }
};
FolderSigns signs_of(const TeacherRec& rec);
FolderSigns signs_of(const ServerTeacher& teacher);

// The school's folder, named by no record of m, that holds a file with one of the signs (the
// first such in name order); nothing when there is none.
std::optional<std::filesystem::path> folder_holding(const std::filesystem::path& school,
                                                    const Manifest& m, const FolderSigns& signs);

// For a record whose folder is gone: the folder it was renamed to.
std::optional<std::filesystem::path> renamed_teacher_folder(const std::filesystem::path& school,
                                                            const Manifest& m,
                                                            const TeacherRec& rec);

}  // namespace kev::ops::catalog
