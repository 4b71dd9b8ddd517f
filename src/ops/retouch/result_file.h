// A retouched or processed result put into album/jpg: received under a short temporary name,
// checked whole, then renamed into place without destroying the file whose place it takes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace kev::ops::retouch {

// Where a result goes when the frame's place is taken.
enum class Placement {
    // The result takes the frame's place (a processed photo of the service). The file there
    // is kept: moved into the reserve when the frame has none (it is the frame's original),
    // else set aside in the replaced folder, unless its bytes are the reserve copy's or the
    // result's own.
    Replace,
    // Whatever is there now is the studio's: it is never replaced (a byte-identical file
    // excepted); the result is written beside it under a free name.
    KeepForeign,
};

struct CommittedResult {
    std::string name;     // the name the result was written under
    bool beside = false;  // the frame's own name was taken
    // Replace: where each file that stood under the name went ("jpg.bak\X.jpg", inside the
    // order's album folder); empty when nothing had to move. A file whose very bytes the
    // replaced folder already keeps is not set aside again.
    std::vector<std::string> earlier_moved_to;
};

// What a caller learns while a result is put in place.
struct PlacingHooks {
    // The finished body's size and SHA-256 (hex), just before it is renamed into place.
    std::function<void(std::uint64_t size, const std::string& sha256)> before_place;
    // Each step after which a kill may fall ("opened", "written", "noted", "placed"); tests.
    std::function<void(std::string_view step)> on_step;
    // Replace: the file under the name is an earlier processed photo (or a touch-up of one),
    // not the frame's original: it is set aside, never moved into the reserve.
    bool earlier_photo = false;
};

// Writes a result held in memory into folder/name with Placement::Replace.
Result<CommittedResult> write_result_frame(const std::filesystem::path& folder,
                                           const std::string& name, std::string_view bytes,
                                           PlacingHooks hooks = {});

// A result file being received piece by piece under a short temporary name (a frame name
// of the longest length still gets one), checked at the end. Removes the temporary file
// unless commit succeeded.
class ResultPartFile {
  public:
    static Result<ResultPartFile> open(const std::filesystem::path& folder, const std::string& name,
                                       Placement placement, PlacingHooks hooks = {});
    ResultPartFile(ResultPartFile&& other) noexcept;
    ResultPartFile& operator=(ResultPartFile&&) = delete;
    ResultPartFile(const ResultPartFile&) = delete;
    ResultPartFile& operator=(const ResultPartFile&) = delete;
    ~ResultPartFile();

    // False once the body is too large or cannot be written; error() then says why.
    bool append(std::string_view chunk);
    // Checks that the whole body decodes, syncs it and puts it in place.
    Result<CommittedResult> commit();
    const std::string& error() const { return error_; }
    const std::filesystem::path& final_path() const { return final_; }

  private:
    ResultPartFile() = default;
    void step(std::string_view name) const;
    Result<CommittedResult> place_keeping_foreign(bool identical);
    Result<CommittedResult> place_replacing(const std::string& sha256);
    Result<CommittedResult> beside();
    int fd_ = -1;
    std::filesystem::path folder_;
    std::string name_;
    Placement placement_ = Placement::Replace;
    PlacingHooks hooks_;
    std::filesystem::path part_;
    std::filesystem::path final_;
    std::uint64_t size_ = 0;
    std::string error_;
    bool committed_ = false;
};

}  // namespace kev::ops::retouch
