#include "ops/files/frame_standing.h"

#include <sys/stat.h>

#include <system_error>

#include "ops/engine/file_safety.h"

namespace kev::ops::files {

namespace fs = std::filesystem;

namespace {

fs::path real_path_of(const fs::path& p) {
    std::error_code ec;
    fs::path real = fs::weakly_canonical(fs::absolute(p, ec), ec);
    return ec ? p : real;
}

bool same_bytes(const FileState& a, const FileState& b) {
    return a.size == b.size && a.sha256 == b.sha256;
}

// The copies that made a frame wrote its place in album/jpg, or, under the service's photo
// that came where no frame stood, its reserve copy.
ShotStanding judge_shot(const CopyRecord& record, const fs::path& target, const fs::path& reserve,
                        const FileState& shot, const std::optional<FileState>& kept) {
    if (!kept || !(record.knows(target) || record.knows(reserve))) {
        return ShotStanding::Unknown;
    }
    auto copied = [&](const FileState& state) {
        return record.held_by(target, state) || record.held_by(reserve, state);
    };
    // The frame went as a copy wrote it: the shoot's other bytes are a new shot.
    if (copied(*kept)) {
        return ShotStanding::Reshot;
    }
    // A reserve copy no copy wrote is the studio's edit of the shot the copy read; the shoot
    // still holding that shot is no reshoot.
    return copied(shot) ? ShotStanding::StudioWork : ShotStanding::Reshot;
}

}  // namespace

FrameRecords::FrameRecords(const fs::path& order_folder)
    : real_root_(real_path_of(order_folder)), frames_(real_root_ / "album" / "jpg") {}

FrameRecords::FrameRecords(const fs::path& real_root, CopyRecord& record)
    : real_root_(real_root), frames_(real_path_of(real_root / "album" / "jpg")), record_(&record) {}

FrameRecords::~FrameRecords() = default;

CopyRecord& FrameRecords::copies() const {
    if (record_ != nullptr) {
        return *record_;
    }
    if (!own_record_) {
        own_record_ = std::make_unique<CopyRecord>(real_root_);
    }
    return *own_record_;
}

const PlacedFiles& FrameRecords::placed() const {
    if (!placed_) {
        placed_ = std::make_unique<PlacedFiles>(frames_);
    }
    return *placed_;
}

FrameVerdict judge_frame(const FrameRecords& records, const std::string& name,
                         const std::optional<FileState>& shot) {
    FrameVerdict v;
    const fs::path target = records.frame_folder() / name;
    const fs::path reserve = reserve_folder_of(records.frame_folder()) / name;
    v.reserve = exists_any(reserve);
    v.service_photo = records.placed().ai_name(name);
    if (shot && v.reserve) {
        const auto kept = is_regular(reserve) ? read_file_state(reserve, false) : std::nullopt;
        v.shot = judge_shot(records.copies(), target, reserve, *shot, kept);
    }
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0) {
        return v;
    }
    // A link or the like at a processed frame's place is never taken for a shot to send.
    if (!S_ISREG(st.st_mode)) {
        v.file = v.reserve || v.service_photo ? FrameFile::StudioWork : FrameFile::Shot;
        return v;
    }
    // Bytes a retouch or the service's photo produced are processed, whatever the reserve.
    if (records.placed().holds_placed(target)) {
        v.file = FrameFile::Placed;
        return v;
    }
    v.file = FrameFile::Shot;
    // Nothing processed ever stood under the name: no need to read the file.
    if (!v.reserve && !v.service_photo) {
        return v;
    }
    // A shot from the shoot (a reshoot after the service's photo or after a touch-up) is a
    // frame to send, whatever stands beside it.
    const CopyRecord& record = records.copies();
    if (shot || record.knows(target)) {
        const auto now = read_file_state(target, false);
        if (!now) {
            return v;
        }
        v.copied = record.held_by(target, *now).has_value();
        if (v.copied || (shot && same_bytes(*now, *shot))) {
            return v;
        }
    }
    // The shot put back over its reserve copy, by hand or by a copy of the shoot: nothing of
    // a retouch is in it.
    if (v.reserve && same_file_bytes(target, reserve)) {
        return v;
    }
    // Beside a reserve copy other bytes are the studio's touch-up of a processed frame.
    // Without one, under the service's photo's name, a touch-up of the photo and a reshoot
    // whose copy the record no longer names cannot be told apart.
    v.file = v.reserve ? FrameFile::StudioWork : FrameFile::Unsure;
    return v;
}

}  // namespace kev::ops::files
