// A teacher folder the studio renamed: the record of the teacher follows it, so that the folder
// under its new name is not taken for a new teacher (an empty second one on the service, whose
// photos would be flagged as another teacher's).
#pragma once

#include <filesystem>
#include <optional>

#include "ops/catalog/manifest.h"

namespace kev::ops::catalog {

// For a record whose folder is gone: the school's folder, named by no record of m, that holds
// a file with the MD5 of one of the record's photos (the first such in name order); nothing
// when there is none.
std::optional<std::filesystem::path> renamed_teacher_folder(const std::filesystem::path& school,
                                                            const Manifest& m,
                                                            const TeacherRec& rec);

}  // namespace kev::ops::catalog
