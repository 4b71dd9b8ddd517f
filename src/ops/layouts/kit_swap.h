// A print kit is made in a folder beside the one in place and takes its place only when it is
// whole: a run that fails or is stopped leaves the earlier kit as it was.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "ops/engine/op_message.h"
#include "util/result.h"

namespace kev::ops::layouts {

// In the album folder; the rest of the name is the run's own.
inline constexpr const char* NEW_KIT_PREFIX = ".kev-kit-";
// The kit's own folder in the album folder.
inline constexpr const char* KIT_FOLDER_NAME = "!ready_to_print";

// The file system steps of the swap, which tests refuse or stop midway.
struct KitSwapSteps {
    // Exchanges the two folders in one step; 0 or the errno.
    std::function<int(const std::filesystem::path&, const std::filesystem::path&)> exchange;
    // Where there is no exchange: after the earlier kit stepped aside, before the new one
    // takes its place.
    std::function<void()> between_renames;
    // A kit folder filled in place: one page moved (set aside, moved in or put back), and one
    // page of the earlier kit deleted from where it was set aside; 0 or the errno.
    std::function<int(const std::filesystem::path&, const std::filesystem::path&)> move_page;
    std::function<int(const std::filesystem::path&)> remove_page;
};
KitSwapSteps real_kit_swap_steps();

// A new kit in its place. `left_behind`, when not empty, says what of the earlier kit could not
// be deleted from inside the kit folder, and where it is.
struct KitPlaced {
    std::string left_behind;
};

// What a swap or a fill in place stopped midway left, with the order's layout-job lock held:
// when no kit is in place but the earlier one was set aside whole, it goes back, and a fill is
// settled as settle_stopped_kit_fill says (each said in a log line), so that a run that then
// fails still leaves the studio its kit. Nothing, or the refusal when that cannot be done.
std::optional<std::string> settle_stopped_kit_swap(const std::filesystem::path& album,
                                                   const std::filesystem::path& kit,
                                                   const OpSender& sender,
                                                   const KitSwapSteps& steps);

class NewKit {
  public:
    // Drops what stopped runs left (run only with the order's layout-job lock held, after
    // settle_stopped_kit_swap) and makes the run's own empty folder; the error is the user's
    // text.
    static Result<NewKit, std::string> make(const std::filesystem::path& album);
    NewKit(NewKit&& o) noexcept : dir_(std::move(o.dir_)) { o.dir_.clear(); }
    NewKit& operator=(NewKit&&) = delete;
    NewKit(const NewKit&) = delete;
    NewKit& operator=(const NewKit&) = delete;
    // Removes the folder unless it took the kit's place; after the swap it holds the earlier kit.
    ~NewKit();

    const std::filesystem::path& dir() const { return dir_; }
    // Puts the new kit in the place of `kit` in one step; the earlier kit, then beside it, is
    // deleted (a failure to delete it is logged, and the next run deletes it). A kit folder
    // that cannot be replaced (a mount point) gets the new kit's pages in place of the earlier
    // ones.
    Result<KitPlaced, std::string> put_in_place(const std::filesystem::path& kit,
                                                const OpSender& sender,
                                                const KitSwapSteps& steps = real_kit_swap_steps());

  private:
    explicit NewKit(std::filesystem::path dir) : dir_(std::move(dir)) {}
    std::filesystem::path dir_;
};

}  // namespace kev::ops::layouts
