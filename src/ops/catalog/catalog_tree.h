// The catalog folder tree: root / city folders / school folders (each with catalog.json) /
// teacher folders / photo files, and the journal files at the root and in each city folder.
// Every call reads the disk afresh; nothing is kept between calls but the reference counter.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ops/catalog/journal.h"
#include "ops/catalog/manifest.h"
#include "util/result.h"

namespace kev::ops::catalog {

inline constexpr const char* MANIFEST_FILE = "catalog.json";

using TextStatus = Result<void, std::string>;

struct CatalogOrgFolder {
    std::filesystem::path city_dir;
    std::filesystem::path org_dir;
    Manifest manifest;
};

// The root journal with every city folder's journal folded in (root entries win, earlier
// folders win over later ones). A missing or broken file counts as absent; never fails. Photo
// entries whose key skip names are left out.
Journal read_catalog_journal(const std::filesystem::path& root,
                             const JournalKeySkip* skip = nullptr);

// Calls visit(city, school) for every folder of every city folder under root, city folders and
// school folders each in name byte order; folders that cannot be listed are passed over.
void for_each_school_folder(const std::filesystem::path& root,
                            const std::function<void(const std::filesystem::path& city,
                                                     const std::filesystem::path& school)>& visit);

// The folder a teacher record names below its school: its dir when that is a usable name, else
// its fio. The pull and the push must agree on it (a synchronisation's push reads the listings
// its pull made by these paths).
std::filesystem::path teacher_folder(const std::filesystem::path& school, const TeacherRec& t);

// Every school folder (a folder of a city folder whose catalog.json reads), city folders and
// school folders each in name byte order. Never fails.
std::vector<CatalogOrgFolder> find_catalog_org_folders(const std::filesystem::path& root);

// Nothing when folder/catalog.json is missing, unreadable or broken.
std::optional<Manifest> read_manifest(const std::filesystem::path& folder);
// Writes folder/catalog.json (the folder must exist); errors as write_json_atomic gives them.
TextStatus write_manifest(const std::filesystem::path& folder, const Manifest& manifest);
// The log line of a manifest write that failed where the run goes on (the next run sends the
// same rows again).
std::string manifest_not_written_line(const std::string& error);

// Writes bytes to path with "json.tmp" for its extension, flushes them to the device and
// renames the file over path. Errors: "запись {path}: {cause}", "переименование {path}: {cause}";
// the target then keeps its former content.
TextStatus write_json_atomic(const std::filesystem::path& path, std::string_view bytes);

// The same with a temporary path of the caller's choice.
TextStatus write_via_temporary(const std::filesystem::path& path, const std::filesystem::path& tmp,
                               std::string_view bytes);

// write_json_atomic in two steps, so that several files travel to the device together. The
// bytes go under the temporary name and their transfer is started, not awaited ("запись {path}"
// errors); settling flushes them and renames the file over path (its errors as
// write_json_atomic's). A staged file dropped unsettled leaves its target as it was.
struct StagedFile {
    std::filesystem::path path;
    std::filesystem::path tmp;
    int fd = -1;
    StagedFile() = default;
    StagedFile(StagedFile&& other) noexcept;
    StagedFile& operator=(StagedFile&&) = delete;
    ~StagedFile();
};
Result<StagedFile, std::string> stage_json_file(const std::filesystem::path& path,
                                                std::string_view bytes);
TextStatus settle_staged_file(StagedFile& staged);

// The file's size and time into the record, as the bytes it holds now are the record's (0 when
// the file cannot be examined).
void stamp_photo(PhotoRec& photo, const std::filesystem::path& file);
// Whether the file's size or time differ from the record's stamp (true when the file cannot be
// examined); only for a record with a stamp.
bool differs_from_stamp(const PhotoRec& photo, const std::filesystem::path& file);
inline bool has_stamp(const PhotoRec& photo) {
    return photo.size.value != 0 || photo.mtime.value != 0;
}

// A fresh 36-character reference (8-4-4-4-12 lower-case hex digits), unique in the process.
std::string new_local_ref();

}  // namespace kev::ops::catalog
