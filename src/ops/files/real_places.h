// The real places (links followed) of one copy run's files, each folder's worked out once: a
// list of thousands of files in a few folders would otherwise follow every link on the way to
// each file again, for each of its steps.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

#include "ops/files/copy_record.h"
#include "util/result.h"

namespace kev::ops::files {

class RealPlaces {
  public:
    explicit RealPlaces(const std::filesystem::path& order_folder);

    // The order folder, links followed (as given when that fails).
    const std::filesystem::path& root() const { return real_root_; }
    // What weakly_canonical gives for the absolute path; absent when that fails. With stamp,
    // also the plain file's stamp found there on the way (left as it is for anything else).
    std::optional<std::filesystem::path> real(const std::filesystem::path& path,
                                              std::optional<FileStamp>* stamp = nullptr);
    // The real folder joined with the path's last part, and whether that part was followed
    // too (a name such as ".."); a link in that last place is not.
    std::optional<std::pair<std::filesystem::path, bool>> real_folder_of(
        const std::filesystem::path& path);
    // What write_target_inside gives for target below the order folder (stamp as for real).
    Result<std::filesystem::path> write_target(const std::filesystem::path& target,
                                               std::optional<FileStamp>* stamp = nullptr);
    // create_dirs_inside, once a run for each folder.
    void make_dirs(const std::filesystem::path& dir);

  private:
    std::filesystem::path order_folder_;
    std::filesystem::path real_root_;
    bool root_known_ = false;
    // By the folder's spelling: each is made real once a run.
    std::unordered_map<std::string, std::optional<std::filesystem::path>> folders_;
    std::set<std::filesystem::path> made_;
};

}  // namespace kev::ops::files
