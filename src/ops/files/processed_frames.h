// A copy into the order's frame folder (album/jpg) keeps what the retouch or the service has
// made of a frame: the shot comes again on every later day, and writing it over a processed
// frame would throw the processing away while the reserve still marks the frame as done.
// Whether the shoot's file is a reshoot is judge_frame's word (frame_standing.h): it is one only
// when it differs from what the copy that made the frame read, so a frame the studio touched
// up before it was processed (its reserve copy that edit) stays the studio's work.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "ops/engine/op_message.h"
#include "ops/files/frame_standing.h"

namespace kev::ops::files {

enum class FrameCopy {
    Write,  // copy the source over the target as ever
    Keep,   // the target is that very shot, processed: it stays
    Skip,   // what stands there could not be kept safe: nothing is written
    // A reshoot: what stood there is set aside already, or is the earlier shot whose reserve
    // copy went aside; the copy writes the new shot without looking further.
    Replace,
};

// Decides for one source and its target (the real path) whether the copy writes it, and first
// sets aside (into album/jpg.replaced) what a new shot under a processed frame's name replaces:
// the processed frame and its stale reserve copy, so that the next retouch sends the new shot.
// Each keep and move is logged. A target outside album/jpg is always written. Without the
// record's word on the frame (a copy of an earlier version, a record cut), a shot that differs
// from the reserve copy is no proof of a reshoot: a processed frame stays, and the log says
// how to send the new shot; with nothing processed at stake the shot is written as ever. A
// processed frame kept while the shoot holds its reserve copy's bytes is noted in the record
// by that copy when the record knew nothing of it; a shot written under the service's photo's
// name with no reserve copy standing (a reshoot of the photo's frame among them) is noted as
// the frame's original, so that the studio's touch-up of it is told from one of the photo.
// What stands there is judge_frame's word alone.
FrameCopy before_frame_copy(const FrameRecords& frames, const std::filesystem::path& source,
                            const std::filesystem::path& target, const OpSender& sender);

// The copy's final line of the frames kept, with its line break ("1 обработанный кадр
// оставлен как есть.", "15 обработанных кадров оставлены как есть."); empty for none.
std::string kept_frames_line(std::uint64_t kept);

}  // namespace kev::ops::files
