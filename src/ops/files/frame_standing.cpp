#include "ops/files/frame_standing.h"

#include <sys/stat.h>

#include <cstdint>
#include <system_error>

#include "ops/engine/file_safety.h"
#include "util/file_io.h"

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

// A plain file's state, its size first and its digest only when a question needs it (a copy
// of a day's processed frames reads each file once at the most); nothing for no file.
class StateOnDemand {
  public:
    StateOnDemand(std::optional<fs::path> file, bool follow)
        : file_(std::move(file)), follow_(follow) {}
    bool given() const { return file_.has_value(); }
    std::optional<std::uint64_t> size() const {
        if (file_ && !statted_) {
            struct stat st {};
            const int got = follow_ ? ::stat(file_->c_str(), &st) : ::lstat(file_->c_str(), &st);
            if (got == 0 && S_ISREG(st.st_mode))
                size_ = static_cast<std::uint64_t>(st.st_size);
            statted_ = true;
        }
        return size_;
    }
    const std::optional<FileState>& get() const {
        if (file_ && !read_) {
            state_ = read_file_state(*file_, follow_);
            read_ = true;
        }
        return state_;
    }
    bool holds(const FileState& other) const {
        return size() == other.size && get() && same_bytes(*get(), other);
    }
    // Whether the two hold the same bytes; compared as they are where neither digest is
    // needed otherwise.
    bool same_as(const StateOnDemand& other) const {
        if (!size() || size() != other.size())
            return false;
        if (read_ || other.read_)
            return get() && other.holds(*get());
        const auto mine = fileio::read_file(*file_);
        const auto theirs = fileio::read_file(*other.file_);
        return mine && theirs && *mine == *theirs;
    }

  private:
    std::optional<fs::path> file_;
    bool follow_;
    mutable bool statted_ = false;
    mutable std::optional<std::uint64_t> size_;
    mutable bool read_ = false;
    mutable std::optional<FileState> state_;
};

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

// A copy that wrote a shot under the service's photo's name with no reserve copy standing
// noted that shot as the frame's original as well (the reserve's line): the shot stood there
// after the photo, whatever became of the photo, and other bytes are the studio's work on it.
bool shot_written_after_photo(const CopyRecord& record, const fs::path& target,
                              const fs::path& reserve) {
    const auto written = record.latest(target);
    const auto original = written ? record.latest(reserve) : std::nullopt;
    return original && same_bytes(written->state, original->state);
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
                         const std::optional<fs::path>& shoot) {
    FrameVerdict v;
    const fs::path target = records.frame_folder() / name;
    const fs::path reserve = reserve_folder_of(records.frame_folder()) / name;
    v.reserve = exists_any(reserve);
    v.service_photo = records.placed().ai_name(name);
    const StateOnDemand shot(shoot, true);
    const StateOnDemand kept(
        v.reserve && is_regular(reserve) ? std::optional(reserve) : std::nullopt, false);
    if (shot.given() && v.reserve) {
        if (kept.same_as(shot)) {
            v.shot = ShotStanding::Same;
        } else if (!shot.get()) {
            v.shot = ShotStanding::Unread;
        } else {
            v.shot = judge_shot(records.copies(), target, reserve, *shot.get(), kept.get());
        }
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
    const auto now = read_file_state(target, false);
    if (!now) {
        return v;
    }
    // A shot from the shoot (a reshoot after the service's photo or after a touch-up) is a
    // frame to send, whatever stands beside it; so is the shot put back over its reserve copy,
    // by hand or by a copy of the shoot: nothing of a retouch is in it.
    const CopyRecord& record = records.copies();
    v.copied = record.held_by(target, *now).has_value();
    v.duplicate = shot.holds(*now) || kept.holds(*now);
    if (v.copied || v.duplicate) {
        return v;
    }
    // Beside a reserve copy other bytes are the studio's touch-up of a processed frame.
    // Without one, under the service's photo's name, they are the studio's touch-up of a shot
    // a copy wrote there after the photo; where the record names no such copy, a touch-up of
    // the photo and a reshoot whose copy the record no longer names cannot be told apart.
    if (v.reserve) {
        v.file = FrameFile::StudioWork;
    } else if (!shot_written_after_photo(record, target, reserve)) {
        v.file = FrameFile::Unsure;
    }
    return v;
}

}  // namespace kev::ops::files
