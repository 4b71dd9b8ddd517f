/*
 * Reads the catalog's journals and manifests from the folder tree, and writes JSON files through a
 * temporary one. read_catalog_journal decodes the root's journal, then folds the city folders'
 * journals into it, with what was read first taking precedence. A write has two stages: staging
 * puts the bytes into an open temporary file held by a StagedFile, and settle_staged_file flushes
 * it, closes it and renames it over the target. write_json_atomic runs both at once;
 * stage_json_file stops after the first, so that a caller can stage several files before settling
 * them.
 */
#include "ops/catalog/catalog_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "ops/catalog/catalog_names.h"
#include "util/digest.h"
#include "util/file_io.h"

namespace kev::ops::catalog {

namespace fs = std::filesystem;

namespace {

// Shared by the whole process; it tells apart references made at the same clock reading.
std::atomic<std::uint64_t> LOCAL_REF_COUNTER{0};

// A missing file and one that cannot be read look the same to the callers: both count as having no
// record.
std::optional<std::string> read_bytes(const fs::path& path) {
    auto bytes = fileio::read_file(path);
    if (!bytes)
        return std::nullopt;
    return std::move(bytes).value();
}

// Folds one city folder's journal file into the merged journal.
void fold_city_file(Journal& journal, const fs::path& folder, CityJournalFile file) {
    // With neither a reference nor a folder name the file identifies no city, so its photos and
    // deletions are left out too.
    if (file.city.local_ref.empty() && file.city.dir.empty())
        return;
    // The name the folder has on the disk now is used, not the one written in its journal, so a
    // city added from here points to the folder it was read from.
    const std::string name = file_name_text(folder);
    CityDir* known = nullptr;
    // Cities are matched by reference only; one without a reference is added as a new entry.
    if (!file.city.local_ref.empty()) {
        for (CityDir& c : journal.cities) {
            if (c.local_ref == file.city.local_ref) {
                known = &c;
                break;
            }
        }
    }
    if (known != nullptr) {
        // Only gaps are filled: an id, folder or title already in the merged journal stands.
        if (known->city_id == 0 && file.city.city_id != 0)
            known->city_id = file.city.city_id;
        if (known->dir.empty())
            known->dir = name;
        if (known->title.empty())
            known->title = file.city.title;
    } else {
        journal.cities.push_back(
            CityDir{name, file.city.city_id, file.city.local_ref, file.city.title});
    }
    // try_emplace leaves an existing record as it is, so the root's photo, or that of a city
    // folder read earlier, wins over this one.
    for (auto& [key, photo] : file.photos)
        journal.photos.try_emplace(key, std::move(photo));
    for (DeletedEntry& d : file.deleted) {
        bool seen = false;
        for (const DeletedEntry& e : journal.deleted) {
            // File and time together identify a deletion: the same file deleted at two times stays
            // as two entries, while a copy of one entry is dropped.
            if (e.file == d.file && e.at == d.at) {
                seen = true;
                break;
            }
        }
        if (!seen)
            journal.deleted.push_back(std::move(d));
    }
}

// Names the target even when the temporary file failed. The error number is passed in, so that the
// formatting cannot change it first.
std::string write_error_text(const fs::path& path, int err) {
    return fmt::format("запись {}: {}", path.string(), fileio::errno_text(err));
}

// "catalog.json" gives "catalog.json.tmp" in the same folder, which keeps the later rename within
// one file system. Names that differ only in their extension share one temporary name, so they
// must not be staged at the same time.
fs::path tmp_path_of(const fs::path& path) {
    fs::path tmp = path;
    if (path.has_extension())
        tmp.replace_extension(".json.tmp");
    else
        tmp += ".json.tmp";
    return tmp;
}

}  // namespace

namespace {

// The file's size and its last modification in nanoseconds since 1970-01-01 UTC, as every other
// time of the records counts: the C++ library's own file clock counts from an epoch of its own
// (2174 with one library, 1601 with another), which no other reader of the records shares.
std::optional<std::pair<std::uint64_t, std::uint64_t>> size_and_time(const fs::path& file) {
    struct stat st {};
    // Links are followed, and a folder or other non-regular file counts as having no stamp.
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    const std::int64_t ns = std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec;
    // A time before 1970 would be negative and is stored as 0.
    return std::pair(std::uint64_t(st.st_size), ns > 0 ? std::uint64_t(ns) : std::uint64_t{0});
}

}  // namespace

// A file that cannot be examined is stamped 0 and 0.
void stamp_photo(PhotoRec& photo, const fs::path& file) {
    const auto now = size_and_time(file);
    photo.size.value = now ? now->first : 0;
    photo.mtime.value = now ? now->second : 0;
}

bool differs_from_stamp(const PhotoRec& photo, const fs::path& file) {
    const auto now = size_and_time(file);
    // A file that cannot be examined differs from any stamp, even from the 0 and 0 that
    // stamp_photo gives it. Only size and time are compared; the contents are not read.
    return !now || now->first != photo.size.value || now->second != photo.mtime.value;
}

fs::path teacher_folder(const fs::path& school, const TeacherRec& t) {
    // The recorded folder name is preferred. When it is empty or refused, the name is worked out
    // from the teacher's title, so either way the result is a single component below the school.
    if (auto dir = safe_component(t.dir))
        return school / *dir;
    return school / disk_folder_name(t.fio);
}

Journal read_catalog_journal(const fs::path& root, const JournalKeySkip* skip) {
    Journal journal;
    if (auto bytes = read_bytes(root / JOURNAL_FILE)) {
        // A root journal that cannot be decoded leaves an empty one, and the city files below
        // still add what they hold.
        if (auto decoded = decode_journal(*bytes, skip)) {
            journal = std::move(*decoded);
            // These three lists are taken from the root's file only; folding a city's journal does
            // not touch them.
            JournalRootExtras extras = decode_journal_extras(*bytes);
            journal.removed_by_service = std::move(extras.removed_by_service);
            journal.unanswered_rows = std::move(extras.unanswered_rows);
            journal.unanswered_uploads = std::move(extras.unanswered_uploads);
        }
    }
    auto entries = fileio::sorted_entries(root);
    if (!entries)
        return journal;
    // The folders come in name order, so the merge is repeatable: when two cities hold the same
    // photo key, the first folder's record stays.
    for (const fs::path& folder : *entries) {
        if (!is_folder(folder) || is_set_aside_name(file_name_text(folder)))
            continue;
        auto bytes = read_bytes(folder / JOURNAL_FILE);
        if (!bytes)
            continue;
        auto file = decode_city_journal(*bytes, skip);
        if (file)
            fold_city_file(journal, folder, std::move(*file));
    }
    return journal;
}

void for_each_school_folder(
    const fs::path& root,
    const std::function<void(const fs::path& city, const fs::path& school)>& visit) {
    auto cities = fileio::sorted_entries(root);
    if (!cities)
        return;
    for (const fs::path& city : *cities) {
        // The set-aside folder lies directly below the root, so the test is needed at this level
        // only. Without it the folders kept inside would be visited as schools.
        if (!is_folder(city) || is_set_aside_name(file_name_text(city)))
            continue;
        auto schools = fileio::sorted_entries(city);
        // One city that cannot be listed is passed over and the walk goes on.
        if (!schools)
            continue;
        for (const fs::path& school : *schools) {
            if (is_folder(school))
                visit(city, school);
        }
    }
}

std::vector<CatalogOrgFolder> find_catalog_org_folders(const fs::path& root) {
    std::vector<CatalogOrgFolder> out;
    for_each_school_folder(root, [&out](const fs::path& city, const fs::path& school) {
        // A school folder whose manifest is missing or cannot be decoded is left out of the list.
        if (auto manifest = read_manifest(school))
            out.push_back(CatalogOrgFolder{city, school, std::move(*manifest)});
    });
    return out;
}

std::optional<Manifest> read_manifest(const fs::path& folder) {
    auto bytes = read_bytes(folder / MANIFEST_FILE);
    if (!bytes)
        return std::nullopt;
    return decode_manifest(*bytes);
}

// The folder must exist already, since no step of the write makes it.
TextStatus write_manifest(const fs::path& folder, const Manifest& manifest) {
    return write_json_atomic(folder / MANIFEST_FILE, encode_manifest(manifest));
}

std::string manifest_not_written_line(const std::string& error) {
    return "манифест школы не обновлён: " + error;
}

TextStatus write_json_atomic(const fs::path& path, std::string_view bytes) {
    return write_via_temporary(path, tmp_path_of(path), bytes);
}

// The source is left with -1, so just one of the two objects closes the descriptor.
StagedFile::StagedFile(StagedFile&& other) noexcept
    : path(std::move(other.path)), tmp(std::move(other.tmp)), fd(std::exchange(other.fd, -1)) {}

// Closes the descriptor but leaves the temporary file on the disk; the next staging under that
// name unlinks it.
StagedFile::~StagedFile() {
    if (fd >= 0)
        ::close(fd);
}

Result<StagedFile, std::string> stage_via_temporary(const fs::path& path, const fs::path& tmp,
                                                    std::string_view bytes) {
    // On an early return the destructor closes whatever was opened. Until the file is settled, the
    // one at path keeps its old contents.
    StagedFile staged;
    staged.path = path;
    staged.tmp = tmp;
    // Made afresh, never opened through what stands at the name: a link planted there would
    // have the write truncate the file it points to, outside the catalog. A leftover of a
    // failed write goes first; a folder there makes the write fail.
    if (::unlink(tmp.c_str()) != 0 && errno != ENOENT && errno != EISDIR)
        return fail(write_error_text(path, errno));
    staged.fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (staged.fd < 0)
        return fail(write_error_text(path, errno));
    if (!fileio::write_all(staged.fd, bytes))
        return fail(write_error_text(path, errno));
    return staged;
}

// Success means only that the bytes were written to the temporary file; the target changes when
// settle_staged_file is called.
Result<StagedFile, std::string> stage_json_file(const fs::path& path, std::string_view bytes) {
    auto staged = stage_via_temporary(path, tmp_path_of(path), bytes);
    // Only a hint: the device starts on these bytes while the next file is being made.
    if (staged)
        (void)::sync_file_range(staged->fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    return staged;
}

TextStatus settle_staged_file(StagedFile& staged) {
    // Flushed before the rename, so that a crash leaves the old file or the whole new one.
    if (::fsync(staged.fd) != 0)
        return fail(write_error_text(staged.path, errno));
    // Taken out before the close, so that the destructor does not close the same number again,
    // even when close reports an error. A staged file can be settled once: a second call fails at
    // fsync on -1.
    const int fd = std::exchange(staged.fd, -1);
    if (::close(fd) != 0)
        return fail(write_error_text(staged.path, errno));
    // The rename replaces an existing target in one step, so a reader opens either the old file or
    // the new one.
    if (::rename(staged.tmp.c_str(), staged.path.c_str()) != 0) {
        return fail(
            fmt::format("переименование {}: {}", staged.path.string(), fileio::errno_text(errno)));
    }
    return {};
}

TextStatus write_via_temporary(const fs::path& path, const fs::path& tmp, std::string_view bytes) {
    auto staged = stage_via_temporary(path, tmp, bytes);
    if (!staged)
        return fail(std::move(staged).error());
    return settle_staged_file(*staged);
}

std::string new_local_ref() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
    // The clock, the process id and this counter form the seed: the process id separates programs
    // running at the same moment, the counter separates calls within one.
    const std::uint64_t count = LOCAL_REF_COUNTER.fetch_add(1);
    const std::string seed =
        fmt::format("{}-{}-{}", nanos < 0 ? 0 : static_cast<unsigned long long>(nanos),
                    static_cast<long long>(::getpid()), count);
    const std::string hex = digest::md5_hex(seed);
    // The 32 digits are cut at 0, 8, 12, 16 and 20 into groups of 8, 4, 4, 4 and 12. The result
    // has the shape of a UUID, but its version digits are not set.
    return fmt::format("{}-{}-{}-{}-{}", hex.substr(0, 8), hex.substr(8, 4), hex.substr(12, 4),
                       hex.substr(16, 4), hex.substr(20, 12));
}

}  // namespace kev::ops::catalog
