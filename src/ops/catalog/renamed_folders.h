// A teacher folder the studio renamed or moved, or one whose record is gone: the folder is known
// by what it holds, so that it is not taken for a new teacher (an empty second one on the
// service, whose photos would be flagged as another teacher's). Only the teacher's own pictures
// tell: a group picture other teachers hold too says nothing of whose the folder is, and of two
// folders that hold the teacher's pictures neither is taken (a copy the studio made to start a
// new teacher looks just like the original).
#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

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

// Which teachers (by service id) hold each picture, in the service's catalog or in their records.
class PictureHolders {
  public:
    void add(const FolderSigns& signs, std::uint64_t id_sotr);
    // The signs that no teacher but this one holds.
    FolderSigns own(const FolderSigns& signs, std::uint64_t id_sotr) const;

  private:
    // The one holder of each picture; 0 once a second one holds it.
    std::unordered_map<std::string, std::uint64_t> md5s_, previews_;
};

// A teacher folder of the catalog that no record of its school names, with the names and MD5s
// of its files.
struct UnclaimedFolder {
    std::filesystem::path school, folder;
    std::set<std::string> names, md5s;
};

// A record with a service id whose folder is not there.
struct LostRecord {
    std::filesystem::path school;
    TeacherRec rec;
};

// The whole catalog as the recognition needs it, read once: every unclaimed folder (cities,
// schools and folders each in name byte order), the pictures every record with a service id
// holds (added to those given), the school of each such record, and the records whose folders
// are gone.
struct CatalogFolders {
    std::vector<UnclaimedFolder> unclaimed;
    PictureHolders holders;
    std::unordered_map<std::uint64_t, std::filesystem::path> homes;
    std::vector<LostRecord> lost;
};
CatalogFolders read_catalog_folders(const std::filesystem::path& root, PictureHolders holders = {});
// The files of the unclaimed folders read, and those without one dropped: asked only when a
// folder is to be recognised, since it reads every photo in them.
void read_unclaimed_files(CatalogFolders& catalog);

// The unclaimed folders that hold the teacher's own pictures (candidates), and those that hold
// only pictures other teachers hold too (shared). The folder is the teacher's only when it is
// the one candidate.
struct Recognition {
    std::vector<const UnclaimedFolder*> candidates, shared;
    const UnclaimedFolder* folder() const {
        return candidates.size() == 1 ? candidates.front() : nullptr;
    }
};
// Folders in taken (by path text: another teacher's by now) and those gone meanwhile are not
// looked at.
Recognition recognise(const CatalogFolders& catalog, const FolderSigns& signs,
                      std::uint64_t id_sotr, const std::unordered_set<std::string>& taken);

// «Город/Школа/Папка», … of the folders below the root, for the log.
std::string folders_text(const std::filesystem::path& root,
                         const std::vector<const UnclaimedFolder*>& folders);
// The folder below the root, as the log names it.
std::string below_root_text(const std::filesystem::path& root, const std::filesystem::path& path);

}  // namespace kev::ops::catalog
