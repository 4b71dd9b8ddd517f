// A print kit is made in a folder beside the one in place and takes its place only when it is
// whole: a run that fails or is stopped leaves the earlier kit as it was.
#pragma once

#include <filesystem>
#include <string>

#include "ops/engine/op_message.h"
#include "util/result.h"

namespace kev::ops::layouts {

// In the album folder; the rest of the name is the run's own.
inline constexpr const char* NEW_KIT_PREFIX = ".kev-kit-";

class NewKit {
  public:
    // Drops what stopped runs left (run only with the order's layout-job lock held) and makes
    // the run's own empty folder; the error is the user's text.
    static Result<NewKit, std::string> make(const std::filesystem::path& album);
    NewKit(NewKit&& o) noexcept : dir_(std::move(o.dir_)) { o.dir_.clear(); }
    NewKit& operator=(NewKit&&) = delete;
    NewKit(const NewKit&) = delete;
    NewKit& operator=(const NewKit&) = delete;
    // Removes the folder unless it took the kit's place; after the swap it holds the earlier kit.
    ~NewKit();

    const std::filesystem::path& dir() const { return dir_; }
    // Puts the new kit in the place of `kit` in one step; the earlier kit is then deleted (a
    // failure to delete it is logged, and the next run deletes it).
    Result<bool, std::string> put_in_place(const std::filesystem::path& kit,
                                           const OpSender& sender);

  private:
    explicit NewKit(std::filesystem::path dir) : dir_(std::move(dir)) {}
    std::filesystem::path dir_;
};

}  // namespace kev::ops::layouts
