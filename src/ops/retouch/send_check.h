// What a retouch run of an order would do now, asked before any frame moves: the frames it
// would send, or the text it would end with when it sends nothing. The run and the retouch
// window's send both ask it, so both give the same answer in the same words.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ops/engine/active_order.h"
#include "ops/retouch/frames.h"
#include "ops/retouch/resume.h"

namespace kev::ops::retouch {

struct RetouchSendCheck {
    RetouchFrameList frames;
    // Why nothing would be sent: the run's final text. Absent when new frames would go.
    std::optional<std::string> nothing;
    bool nothing_is_success = false;  // "Все кадры уже обработаны …" only
    // The frames held back because a job of an earlier run still waits on the service for
    // them, by name; they are not among the frames that would go.
    std::vector<std::string> waiting_on_service;
    // The frames held back because the studio is to send them (their results were lost
    // twice), by name; they are not among the frames that would go.
    std::vector<std::string> left_to_studio;
    // With new frames to go: the frames that stay behind and what the studio can do about
    // them, in words (the window's notice); empty for none.
    std::string staying;
};

// The frames that stay behind while others go, as a sentence after another text (a space
// before it; empty for none): those left to the studio, then those nothing tells from the
// studio's work (the listing's unsure ones), each with what the studio can do.
std::string frames_staying_sentence(const std::vector<std::string>& left_to_studio,
                                    const std::vector<std::string>& unsure);

// Takes out of the listing's new frames those whose job of an earlier run still waits on the
// service, and gives their names. Such a file in album/jpg is the shot put back (by a copy of
// the shoot, or by hand) while its result is not in: sending it again would have the service
// retouch, and bill, the frame twice; the result, once it comes, takes the shot's place.
std::vector<std::string> hold_back_waiting_frames(RetouchFrameList& frames,
                                                  const ActiveOrder& order,
                                                  const std::filesystem::path& base_dir);

// The order's jobs in the base folder's pending store.
std::uint64_t jobs_waiting_on_service(const std::filesystem::path& base_dir,
                                      std::uint64_t album_id);

// The listing of the order's frames without those waiting on the service and those left to
// the studio, and what a run would do with it; `waiting`: the order's jobs still on the
// service, with what the resume just before learnt of them (`earlier`). What the window
// shows when it opens, the send check below and the run's own choice.
RetouchSendCheck check_listed_frames(const ActiveOrder& order,
                                     const std::filesystem::path& base_dir, std::uint64_t waiting,
                                     const ResumeCounts& earlier = {});

// The question as the window asks it: the order's lock (a run in flight elsewhere), the
// listing and the pending store.
RetouchSendCheck check_retouch_send(const ActiveOrder& order, const std::filesystem::path& base_dir,
                                    const ResumeCounts& earlier = {});

// A run that cannot make its lock file in the order folder.
std::string lock_not_made_text(const std::filesystem::path& order_folder);

}  // namespace kev::ops::retouch
