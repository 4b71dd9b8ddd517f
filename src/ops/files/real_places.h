// The real places (links followed) of one copy run's files, each folder's worked out once: a
// list of thousands of files in a few folders would otherwise follow every link on the way to
// each file again, for each of its steps.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>

#include "util/result.h"

namespace kev::ops::files {

class RealPlaces {
  public:
    explicit RealPlaces(const std::filesystem::path& order_folder);

    // The order folder, links followed (as given when that fails).
    const std::filesystem::path& root() const { return real_root_; }
    // What weakly_canonical gives for the absolute path; absent when that fails.
    std::optional<std::filesystem::path> real(const std::filesystem::path& path);
    // What write_target_inside gives for target below the order folder.
    Result<std::filesystem::path> write_target(const std::filesystem::path& target);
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
