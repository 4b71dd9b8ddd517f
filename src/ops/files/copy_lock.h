// Copies of one order may run side by side (the desktop and the command line), each writing
// under temporary names of its own; a copy that was killed leaves its temporary behind. The
// lock tells a stale temporary from a live one: every copy holds it shared for its whole run,
// and only a copy that finds no other one running removes the temporaries.
#pragma once

#include <filesystem>

#include "ops/engine/order_lock.h"

namespace kev::ops::files {

// Removes the plain files under temporary names in the order folder itself (the upload's
// notes, the copies' workbook), only while no copy of the order runs, holding the copies' lock
// meanwhile. The caller holds the photos' lock.
void clear_order_temporaries_outside_copies(const std::filesystem::path& order_folder);

class CopyRunLock {
  public:
    // Takes the order's copy lock (waiting only while another copy clears); when no other
    // copy runs, holds it alone and first removes the plain files under temporary names in
    // album/cr3, album/sotr_photos, album/fiolist and its sub-folders, album/ itself, the order
    // folder unless an upload or a preparation runs, and in album/jpg unless a retouch or a
    // download of the order is writing there. A lock that cannot be had is no reason to stop a
    // copy: nothing is removed then. With `stay_alone`, keeps it alone until share().
    explicit CopyRunLock(const std::filesystem::path& order_folder, bool stay_alone = false);
    ~CopyRunLock();
    CopyRunLock(const CopyRunLock&) = delete;
    CopyRunLock& operator=(const CopyRunLock&) = delete;

    // Whether no other copy runs, so that the order's copy record may be rewritten, until
    // share() lets the others in.
    bool alone() const { return alone_; }
    void share();

  private:
    int fd_ = -1;
    bool alone_ = false;
};

}  // namespace kev::ops::files
