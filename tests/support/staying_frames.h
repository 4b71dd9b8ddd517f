// Frames the retouch leaves behind in one order, made as the order's own records make them:
// IMG_0001.jpg and IMG_0002.jpg are left to the studio (their results were lost twice), and
// nothing tells IMG_0003.jpg and IMG_0004.jpg from the studio's work (the service's photo once
// came under their names, they now hold other bytes, and no copy noted them). With the words
// the retouch says them in. Header-only: the tests that use it link the retouch.
#pragma once

#include <filesystem>
#include <string>

#include "ops/files/placement_record.h"
#include "ops/retouch/lost_frames.h"
#include "util/digest.h"

namespace kev::testing {

// The frames' files must be in frame_folder (album/jpg) already, with the bytes they keep.
inline void leave_frames_behind(const std::filesystem::path& frame_folder) {
    for (const char* name : {"IMG_0001.jpg", "IMG_0002.jpg"})
        ops::retouch::note_frame_left_to_studio(frame_folder, name, frame_folder / name);
    for (const char* unsure : {"IMG_0003.jpg", "IMG_0004.jpg"}) {
        const std::string name = unsure;
        const std::string photo = "\xFF\xD8 the service's photo of " + name;
        ops::files::append_placement_line(ops::files::ai_placement_record_of(frame_folder), name,
                                          {name, photo.size(), digest::sha256_hex(photo)});
    }
}

// Other frames go: the window's notice, and after a run's end text with a space before it.
inline const std::string FRAMES_BEHIND_TEXT =
    "Сами больше не отправляются (результат уже не раз пропадал на сервере): IMG_0001.jpg, "
    "IMG_0002.jpg — чтобы они ушли снова, сохраните в album\\jpg изменённые файлы под теми же "
    "именами или сообщите в поддержку. Кадры IMG_0003.jpg, IMG_0004.jpg не отправляются: не "
    "видно, пересняты ли они или это правка студии. Запустите «Фото детей» и повторите «AI "
    "Ретушь».";

// Nothing else is there: the window's notice and the run's end.
inline const std::string ONLY_FRAMES_BEHIND_TEXT =
    "Ничего не отправлено: результаты кадров IMG_0001.jpg, IMG_0002.jpg уже не раз пропадали на "
    "сервере (срок хранения истёк), и сами они больше не отправляются — чтобы они ушли снова, "
    "сохраните в album\\jpg изменённые файлы под теми же именами или сообщите в поддержку. Кадры "
    "IMG_0003.jpg, IMG_0004.jpg не отправляются: не видно, пересняты ли они или это правка "
    "студии. Запустите «Фото детей» и повторите «AI Ретушь».";

}  // namespace kev::testing
