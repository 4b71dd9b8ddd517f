// The frames whose retouch was lost on the service more than once: the studio's to send by
// hand. A run never sends such a frame by itself while its file holds the bytes that were
// lost, so a result that never stays on the service is not paid for in every run. The
// record (album/retouch_lost.jsonl) lies in the order folder and is never pruned.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "ops/retouch/frames.h"

namespace kev::ops::retouch {

inline constexpr const char* LOST_FRAMES_RECORD_NAME = "retouch_lost.jsonl";

// album/retouch_lost.jsonl of a frame folder (album/jpg).
std::filesystem::path lost_frames_record_of(const std::filesystem::path& frame_folder);

// Notes that the frame's result was lost again; original: the file holding the frame's bytes
// (its reserve copy, or the original back in album/jpg). A failure is ignored.
void note_frame_left_to_studio(const std::filesystem::path& frame_folder, const std::string& name,
                               const std::filesystem::path& original);

// Takes out of the listing's new frames those the record names with the bytes their file
// still holds, and gives their names. A frame whose file changed since goes as new.
std::vector<std::string> hold_back_frames_left_to_studio(RetouchFrameList& frames,
                                                         const std::filesystem::path& frame_folder);

// "Кадр {} не отправляется сам: его результат уже не раз пропадал на сервере …"
std::string frame_left_to_studio_line(const std::string& name);
// "Сами больше не отправляются …: A.jpg, B.jpg — …", with what the studio can do.
std::string left_to_studio_text(const std::vector<std::string>& names);
// The same after a run's end text, with a space before it; empty for none.
std::string left_to_studio_sentence(const std::vector<std::string>& names);
// The run's end when the frames left to the studio are all there is to send.
std::string only_left_to_studio_text(const std::vector<std::string>& names);

}  // namespace kev::ops::retouch
