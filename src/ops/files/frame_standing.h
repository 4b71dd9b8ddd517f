// Which frame is which: whether a file of an order's album/jpg is a shot as the shoot gave it,
// a result the program placed (a retouch's or the service's photo), the studio's work on a
// processed frame, or a file nothing tells apart; and, for a copy, how the shoot's file stands
// to the frame. Read from the order's records alone (album/copied.jsonl, retouch_placed.jsonl,
// ai_placed.jsonl), the reserve album/jpg.bak and the shoot's file: the copies, the retouch and
// the download all ask here, and none compares a frame's bytes on its own, so that no two of
// them ever tell a frame differently.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "ops/files/copy_record.h"
#include "ops/files/placement_record.h"

namespace kev::ops::files {

enum class FrameFile {
    None,  // nothing under the name
    // Nothing processed: a copy's bytes, the reserve copy's (the shot put back), the shoot's
    // own, a file under a name nothing processed ever came under, or the studio's touch-up of
    // a shot a copy wrote under the service's photo's name after that photo
    Shot,
    Placed,      // bytes the program placed: a retouch's result or the service's photo
    StudioWork,  // other bytes beside a reserve copy: the studio's touch-up of a processed frame
                 // (also anything but a plain file under a processed frame's name)
    // Under a name the service's photo came under, with no reserve copy: bytes neither that
    // photo nor a copy's, and no copy of a shot noted since the photo. The studio's touch-up
    // of the photo and a reshoot copied since (its line lost with a record cut or deleted)
    // look the same.
    Unsure,
};

// Whether the file is processed: the retouch does not send it, a copy does not write over it.
inline bool processed(FrameFile f) {
    return f == FrameFile::Placed || f == FrameFile::StudioWork || f == FrameFile::Unsure;
}

// How the shoot's file stands to the frame's reserve copy; judged only when a reserve copy
// stands and the shoot's file was given.
enum class ShotStanding {
    Unknown,     // not judged, or the record knows nothing of the frame
    Same,        // the shoot holds the reserve copy's very bytes: the frame is made from it
    Reshot,      // the shoot holds other bytes than the copy that made the frame read
    StudioWork,  // the shoot is what that copy read: the reserve holds the studio's edit
    Unread,      // the shoot's file does not read (a copy of it fails and says why)
};

struct FrameVerdict {
    FrameFile file = FrameFile::None;
    bool reserve = false;        // anything stands at the frame's place in album/jpg.bak
    bool service_photo = false;  // the service's photo was placed under the name
    bool copied = false;         // a copy wrote the bytes the file holds (when it was read)
    // The file holds the shoot's bytes or its reserve copy's (when it was read): nothing is
    // lost when a new shot takes its place.
    bool duplicate = false;
    ShotStanding shot = ShotStanding::Unknown;
};

// The records of one order, each read at the first question that needs it.
class FrameRecords {
  public:
    // The order folder; its copy record is read here.
    explicit FrameRecords(const std::filesystem::path& order_folder);
    // The same over a copy's own record, which it notes to as it goes (real_root: the order
    // folder, links followed).
    FrameRecords(const std::filesystem::path& real_root, CopyRecord& record);
    // It may point at a copy's record: it stays where it was made.
    FrameRecords(const FrameRecords&) = delete;
    FrameRecords& operator=(const FrameRecords&) = delete;
    ~FrameRecords();

    // album/jpg of the order, links followed: the place the copy record names.
    const std::filesystem::path& frame_folder() const { return frames_; }
    CopyRecord& copies() const;
    const PlacedFiles& placed() const;

  private:
    std::filesystem::path real_root_;
    std::filesystem::path frames_;
    CopyRecord* record_ = nullptr;
    mutable std::unique_ptr<CopyRecord> own_record_;
    mutable std::unique_ptr<PlacedFiles> placed_;
};

// What album/jpg/name is by the records and, given the shoot's file a copy is about to write
// there (links followed), how that shot stands to the frame. The shoot's file is read only
// when the answer needs it.
FrameVerdict judge_frame(const FrameRecords& records, const std::string& name,
                         const std::optional<std::filesystem::path>& shoot = std::nullopt);

}  // namespace kev::ops::files
