// The steps of one pull and what they share: the walk over the service's catalog (pull.cpp), the
// binding of each photo to a file (pull_photo.cpp) and the merge mode's clean-up of what the
// service dropped (pull_clean_up.cpp). Internal to the catalog library.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ops/catalog/catalog_names.h"
#include "ops/catalog/catalog_tree.h"
#include "ops/catalog/pull.h"
#include "ops/catalog/pull_journal.h"
#include "ops/catalog/renamed_folders.h"
#include "ops/catalog/sync_handover.h"
#include "util/file_io.h"

namespace kev::ops::catalog::pull_detail {

// Ids in ascending order.
struct IdList {
    std::vector<std::uint64_t> ids;
    bool contains(std::uint64_t id) const { return std::binary_search(ids.begin(), ids.end(), id); }
    void settle() {
        std::sort(ids.begin(), ids.end());
        ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    }
};

// The cities, teachers and photos the pull walks: the service's own with ids.
struct ListedIds {
    IdList cities, teachers, photos;
    std::uint64_t photo_count = 0;
};
ListedIds listed_ids(const ServerCatalog& server);

// A manifest with the bytes it was read from (empty for a new one).
struct LoadedManifest {
    std::optional<Manifest> manifest;
    std::string bytes;
};
LoadedManifest load_manifest(const std::filesystem::path& folder);
// A manifest whose bytes would not change is left as it is: the result on disk is the same.
// on_disk (empty for a file not yet written) becomes the bytes the file holds.
TextStatus save_manifest(const std::filesystem::path& folder, const Manifest& manifest,
                         std::string& on_disk);

std::string preview_name(std::uint64_t id_photo);
bool ends_with(std::string_view s, std::string_view tail);
bool path_exists(const std::filesystem::path& p);

// Which city, school or teacher (by its service id) holds each folder name of one parent, by
// the comparison form of the name; the first holder of a name keeps it. Two titles that clean
// up to one name would otherwise share a folder, and one's records be taken for the other's.
class NameHolders {
  public:
    bool held_by_other(std::string_view name, std::uint64_t id) const {
        auto it = by_name_.find(normalize_name(name));
        return it != by_name_.end() && it->second != id;
    }
    void hold(std::string_view name, std::uint64_t id) {
        by_name_.try_emplace(normalize_name(name), id);
    }
    void clear() { by_name_.clear(); }

  private:
    std::unordered_map<std::string, std::uint64_t> by_name_;
};

// The NameHolders of the teacher folders of one school: a teacher new to the school never moves
// into another's folder. Made only once a school has a new teacher.
class FolderHolders {
  public:
    FolderHolders(const std::filesystem::path& school_dir, const Manifest& m)
        : school_dir_(school_dir), manifest_(m) {}

    bool held_by_other(const std::filesystem::path& folder, std::uint64_t id_sotr);
    void hold(const std::filesystem::path& folder, std::uint64_t id_sotr);
    // The folder name for a new teacher: the fio's own folder name, or, when another teacher
    // holds that, the name that carries the teacher's ids (the same on every run).
    std::string free_name(std::string_view fio, std::uint64_t id_org, std::uint64_t id_sotr);

  private:
    NameHolders& by_name();

    const std::filesystem::path& school_dir_;
    const Manifest& manifest_;
    std::optional<NameHolders> by_name_;
};

class Pull {
  public:
    // With a handover, each teacher folder is listed once and the listing kept there, with the
    // records of each school.
    Pull(const api::ApiClient& client, const std::filesystem::path& root, bool merge,
         const OpSender& sender, SyncHandover* handover = nullptr)
        : client_(client), root_(root), merge_(merge), sender_(sender), handover_(handover) {}

    // With owned (the same catalog), each city's records are let go once it is settled.
    CatalogText run(const ServerCatalog& server, ServerCatalog* owned);

  private:
    TextStatus city(const ServerCity& c);
    TextStatus school(const ServerCity& c, const std::filesystem::path& city_dir,
                      const ServerOrg& o);
    // The first teacher record of each service id in a manifest.
    using TeacherIndex = std::unordered_map<std::uint64_t, std::size_t>;
    TextStatus teacher(const ServerOrg& o, const std::filesystem::path& school_dir, Manifest& m,
                       TeacherIndex& index, FolderHolders& holders, const ServerTeacher& t,
                       std::uint64_t id_city);

    // A record's folder the studio renamed, or one under the old name of a teacher the service
    // renamed (moved to the new name): folder and the record follow.
    // One moved to another school is left, and logged: the service keeps the teacher where it
    // was.
    void follow_renamed(const ServerOrg& o, const std::filesystem::path& school_dir,
                        TeacherRec& rec, FolderHolders& holders, const ServerTeacher& t,
                        std::filesystem::path& folder);
    // A teacher the service moved here from another school, of this city or another: its folder
    // moves here (folder is set to it) and its record is handed back, the old school's to be
    // dropped.
    std::optional<TeacherRec> moved_teacher(const std::filesystem::path& school_dir,
                                            FolderHolders& holders, const ServerOrg& o,
                                            const ServerTeacher& t, std::filesystem::path& folder);

    // The teacher folders of the catalog that no record names, the pictures each teacher holds
    // and each teacher's school, read once (before the walk makes folders of its own).
    CatalogFolders& catalog_folders();
    // The one folder no record names that holds this teacher's own pictures; nothing when none
    // or more than one does (undecided then: which is the teacher's is not guessed, and logged),
    // and undecided as well when none does but one in school_dir holds pictures of the teacher
    // that other teachers hold too (the teacher's folder renamed, or another's: not told).
    const UnclaimedFolder* recognised(const std::string& fio, std::uint64_t id_sotr,
                                      const FolderSigns& signs,
                                      const std::filesystem::path& school_dir, bool& undecided);
    // Whether the catalog held the teacher before this pull: a record of it in any school, a
    // journal entry of one of its photos, or a removal of its. Only such a teacher can have a
    // folder the studio renamed or moved; one new on the service has none.
    bool held_before(const ServerTeacher& t);
    // Such a folder of another school, moved into school_dir as the service has the teacher.
    std::optional<std::filesystem::path> move_here(const std::filesystem::path& school_dir,
                                                   FolderHolders& holders, const ServerOrg& o,
                                                   const ServerTeacher& t,
                                                   const UnclaimedFolder& from);

    // The first record of m without a service id that stands for the teacher folder the pull
    // settled on (or the one it found there before moving it to the fio's name).
    TeacherRec* waiting_teacher(const std::filesystem::path& school_dir, Manifest& m,
                                const std::optional<std::filesystem::path>& found,
                                const std::filesystem::path& folder);

    // pull_photo.cpp
    // The first photo record of each id in a teacher record.
    using PhotoIndex = std::unordered_map<std::uint64_t, std::size_t>;
    void photo(const std::filesystem::path& folder, TeacherRec& rec, PhotoIndex& index,
               const ServerPhoto& p, std::uint64_t id_city, std::uint64_t id_org,
               std::uint64_t id_sotr);
    // The record of the folder's file with the photo's MD5 that stands for it already: one the
    // push sent without reading the answer, one waiting for its upload, or one of a photo the
    // service listed before. It takes the photo's id.
    PhotoRec* record_of_sent(const std::filesystem::path& folder, TeacherRec& rec,
                             PhotoIndex& index, const ServerPhoto& p);
    // A replacement sent without its answer read, whose picture the service now lists under
    // the photo's id: the photo's record takes it (its MD5, its size), and the record of the
    // sending goes. The second half runs once the teacher's photos are all bound.
    void take_sent_replacement(const std::filesystem::path& folder, TeacherRec& rec, PhotoRec& work,
                               const ServerPhoto& p);
    static void settle_sent_replacements(TeacherRec& rec);
    std::optional<std::filesystem::path> find_by_md5(const std::filesystem::path& folder,
                                                     const std::string& md5);
    // Whether folder / name exists, asked below the school folder at hand when folder lies in
    // it.
    bool file_exists(const std::filesystem::path& folder, const std::string& name) const;
    // The part of folder below the school folder at hand, when it lies there and that folder
    // is held open.
    std::optional<std::string> below_school(const std::string& folder) const;
    // The teacher folder at hand listed (when listings are kept), and its listing handed on.
    void list_teacher_folder(const std::filesystem::path& folder);
    void keep_teacher_listing();
    void count_photo();

    // pull_clean_up.cpp (merge mode only)
    // Whether m holds anything the service no longer lists.
    bool needs_clean_up(const Manifest& m) const;
    // Drops from a school what the service no longer lists; whether m changed.
    bool clean_up_school(const std::filesystem::path& org_dir, Manifest& m);
    // After the walk: every school folder but those settled with nothing to drop, then the
    // city list.
    TextStatus clean_up();

    void list_schools(const std::filesystem::path& city_dir);
    void remember_school(const std::filesystem::path& dir, std::uint64_t org_id, bool dirty);
    ChildDirIndex& dirs_of(std::optional<ChildDirIndex>& index,
                           const std::filesystem::path& parent);

    const api::ApiClient& client_;
    const std::filesystem::path& root_;
    const bool merge_;
    const OpSender& sender_;
    SyncHandover* const handover_;
    ListedIds listed_;
    std::optional<PullJournal> journal_;
    PullSummary summary_;
    std::uint64_t done_ = 0;
    // MD5 of the files of one teacher folder, made once per folder and dropped on a write.
    std::filesystem::path md5_folder_;
    std::optional<std::vector<std::pair<std::filesystem::path, std::string>>> md5_files_;
    // The school folder at hand, held open while its teachers are settled.
    std::string school_text_;
    std::optional<fileio::FolderHandle> school_handle_;
    // The listing of the teacher folder at hand, answering file_exists for it.
    std::string teacher_text_;
    std::optional<FolderNames> teacher_names_;
    // The school folders of the city at hand, read once per city.
    struct KnownSchool {
        std::filesystem::path dir;
        std::uint64_t org_id = 0;
        LoadedManifest loaded;  // taken by the school that matches it
    };
    std::filesystem::path schools_city_;
    std::vector<KnownSchool> schools_;
    // Which school holds each school folder name of that city, and which city each city folder
    // name. A school or city not on the service yet (id 0) holds none: the service's own of that
    // title still takes its folder.
    NameHolders school_holders_, city_holders_;
    // The folders under the root, the city at hand and the school at hand, listed once each.
    std::optional<ChildDirIndex> root_dirs_, city_dirs_, school_dirs_;
    // The service's catalog, the cities already settled let go when it is owned (their records
    // on disk tell as much); the catalog's folders once read, with the folders the walk settled
    // teachers in since; and the records whose teachers moved from one school folder to another.
    const ServerCatalog* server_ = nullptr;
    std::optional<CatalogFolders> folders_;
    std::unordered_set<std::string> claimed_;
    std::set<std::pair<std::filesystem::path, std::uint64_t>> moved_away_;
    // The first journal city of each id.
    std::unordered_map<std::uint64_t, std::size_t> city_of_id_;
    // The school folders settled so far, and whether the clean-up has anything to drop from
    // them (their records are read again only then).
    std::map<std::filesystem::path, bool> settled_;
};

}  // namespace kev::ops::catalog::pull_detail
