// An order's frames (new ones and those already processed), the records of one run and the
// process-wide list of runs in flight.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/result.h"

namespace kev::ops::retouch {

inline constexpr std::uint64_t RETOUCH_FRAME_MAX_BYTES = 67108864;
inline constexpr std::size_t RETOUCH_PACKET_FRAMES = 10;
inline constexpr std::size_t RETOUCH_MAX_SENDERS = 3;

struct NewFrame {
    std::string name;
    std::filesystem::path path;
};

// Which list a frame goes to is judge_frame's word on it (ops/files/frame_standing.h).
struct RetouchFrameList {
    // Nothing processed: no reserve copy yet, or one with the file's very bytes, or a shot a
    // copy of the shoot wrote, whatever the reserve holds, or the studio's touch-up of a shot
    // a copy wrote under the service's photo's name after the photo; sorted by name bytes.
    std::vector<NewFrame> new_frames;
    // Holding bytes the program placed (a retouch's result, the service's photo), or the
    // studio's touch-up of a processed frame beside its reserve copy.
    std::vector<std::string> processed_names;
    // Under a name the service's photo came under, bytes neither it nor a copy's, and no copy
    // noted since the photo: a touch-up of the photo or a reshoot whose copy the record no
    // longer names. Not sent, not processed.
    std::vector<std::string> unsure_names;
    // The run's log lines naming the JPG files it cannot send, with why, sorted by name: an
    // empty file, one past RETOUCH_FRAME_MAX_BYTES, a name that is no text or that holds a
    // line break (it cannot travel in a multipart header).
    std::vector<std::string> left_out_lines;
};

// The frames of order_folder/album/jpg; an unreadable folder gives empty lists.
RetouchFrameList list_retouch_frames(const std::filesystem::path& order_folder);

// Moves a new frame into its reserve copy's place without replacing anything. A reserve copy
// of other bytes is what an earlier frame of the name was made from (the shot before a
// reshoot): it goes aside into the replaced folder as «(прежний снимок)» first, and the line
// saying so is returned. The error is the system's text.
Result<std::optional<std::string>> move_new_frame_into_reserve(
    const NewFrame& frame, const std::filesystem::path& reserve_copy);

struct RetouchFrame {
    std::string name;
    std::string imagehash;
    std::filesystem::path upload_path;
    std::filesystem::path dst_dir;
    std::optional<std::filesystem::path> bak;

    RetouchFrame clone() const { return *this; }
};
using RetouchPacket = std::vector<RetouchFrame>;

// {"out_format": "jpg"} and "chain" when the chain is a non-empty array.
nlohmann::json retouch_params(const nlohmann::json& chain);

struct RunningJob {
    std::optional<double> eta_sec;
    const char* phase = "upload";  // "upload", "wait" or "away"
    std::uint64_t album_id = 0;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
};

// The retouch runs in flight in this process, one entry per order.
class RunningJobs {
  public:
    bool contains(std::uint64_t album_id) const;
    void remove(std::uint64_t album_id);
    void update(std::uint64_t album_id, const char* phase, std::optional<double> eta_sec,
                std::uint64_t done, std::uint64_t total);
    // Appends an entry unless the album has one; true when it appended.
    bool insert_if_absent(const RunningJob& job);
    std::vector<RunningJob> snapshot() const;

  private:
    mutable std::mutex mutex_;
    std::vector<RunningJob> jobs_;
};

inline RunningJobs RUNNING_JOBS;

inline bool running_jobs_contains(std::uint64_t album_id) {
    return RUNNING_JOBS.contains(album_id);
}
inline void running_jobs_remove(std::uint64_t album_id) {
    RUNNING_JOBS.remove(album_id);
}
inline void running_jobs_update(std::uint64_t album_id, const char* phase,
                                std::optional<double> eta_sec, std::uint64_t done,
                                std::uint64_t total) {
    RUNNING_JOBS.update(album_id, phase, eta_sec, done, total);
}

}  // namespace kev::ops::retouch
