// A copy of one source staged beside its target: the source read once, its bytes hashed as
// they are written into a file under a temporary name in the target's folder, which then takes
// the target's name or goes. So the record can note what the target will hold, and where its
// file will be, before the target's name holds it, without reading the source a second time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "ops/files/copy_record.h"
#include "util/result.h"

namespace kev::ops::files {

// Why a copy failed: at the source (reading it) or at the target (writing its folder), with
// the system's error number (fileio::NOT_REGULAR_FILE for a source that is no plain file).
struct CopyFault {
    bool at_target = false;
    int err = 0;
};

class StagedCopy {
  public:
    static Result<StagedCopy, CopyFault> stage(const std::filesystem::path& source,
                                               const std::filesystem::path& target);
    StagedCopy(StagedCopy&& other) noexcept;
    StagedCopy& operator=(StagedCopy&&) = delete;
    ~StagedCopy();

    // The bytes (with the source's modification time) and where the source and the staged
    // file are, for the record.
    const CopiedFile& copied() const { return copied_; }
    // Gives the staged file the target's name, replacing what stands there.
    std::optional<CopyFault> place();

  private:
    StagedCopy() = default;

    std::filesystem::path staged_;
    std::filesystem::path target_;
    CopiedFile copied_;
};

}  // namespace kev::ops::files
