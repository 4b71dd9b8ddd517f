#include "ops/files/processed_frames.h"

#include <fmt/format.h>

#include "ops/engine/file_safety.h"
#include "ops/files/copy_helpers.h"
#include "util/real_folder.h"
#include "util/text.h"

namespace kev::ops::files {

namespace fs = std::filesystem;

namespace {

// Notes the shot as the frame's original, its reserve copy's line: what the reserve holds or,
// under the service's photo's name with no reserve copy standing, what the next retouch keeps
// there. The latter tells the studio's touch-up of that shot from one of the photo.
void note_original(CopyRecord& record, const fs::path& source, const fs::path& reserve) {
    if (const auto shot = read_file_state(source, true)) {
        record.note(reserve, {record.source_text(source), *shot});
    }
}

// The service's processed photo came where no frame stood, so nothing marks it as processed
// yet: the shot goes into the reserve, as if it had been copied before the photo came. The
// record notes that copy, so that a later shot is known for a reshoot by it.
FrameCopy keep_service_photo(CopyRecord& record, const fs::path& source, const fs::path& reserve,
                             const std::string& name, const OpSender& sender) {
    // Beside the frame folder, never above it (a failure shows at the copy).
    (void)fileio::make_dirs_below(reserve.parent_path().parent_path(), reserve.parent_path());
    note_original(record, source, reserve);
    Status copy = copy_file_keep_mtime(source, reserve);
    if (!copy) {
        sender.log(fmt::format("Ошибка копирования {}: {}", source.string(), copy.error().full()));
        return FrameCopy::Skip;
    }
    sender.log(fmt::format(
        "Кадр {} — обработанное фото сервиса, оставлен как есть; снимок сохранён в резерв "
        "album\\jpg.bak.",
        name));
    return FrameCopy::Keep;
}

void log_kept(const std::string& name, bool proven, const OpSender& sender) {
    if (proven) {
        sender.log(fmt::format("Кадр {} уже обработан — оставлен как есть.", name));
        return;
    }
    sender.log(fmt::format(
        "Кадр {0} оставлен как есть: снимок съёмки отличается от оригинала в album\\jpg.bak, а "
        "копирование кадра не записано — не видно, переснят ли он. Если снимок новый, "
        "перенесите album\\jpg\\{0} в другую папку и повторите копирование: новый снимок "
        "уйдёт на ретушь.",
        name));
}

}  // namespace

FrameCopy before_frame_copy(const FrameRecords& frames, const fs::path& source,
                            const fs::path& target, const OpSender& sender) {
    // Only a plain file can be a processed frame; the copy onto anything else fails as ever.
    if (target.parent_path() != frames.frame_folder() ||
        (ops::exists_any(target) && !ops::is_regular(target))) {
        return FrameCopy::Write;
    }
    CopyRecord& record = frames.copies();
    const std::string name = target.filename().string();
    const fs::path reserve = ops::reserve_folder_of(frames.frame_folder()) / target.filename();
    const FrameVerdict v = judge_frame(frames, name, source);
    if (!v.reserve) {
        if (v.service_photo && processed(v.file)) {
            return keep_service_photo(record, source, reserve, name, sender);
        }
        if (v.service_photo) {
            note_original(record, source, reserve);
        }
        return FrameCopy::Write;
    }
    switch (v.shot) {
        case ShotStanding::Unread:
            return FrameCopy::Write;  // the copy fails on it and says why
        case ShotStanding::Same:
            // The reserve holds the shot as it was sent: the frame there is made from this
            // very shot. With no frame there, or the shot itself (its job still out), nothing
            // processed is at stake: the copy writes the shot as ever.
            if (!processed(v.file)) {
                return FrameCopy::Write;
            }
            // A frame an earlier version copied is known from now on by the shot its reserve
            // holds, so that a later reshoot of it is told from the studio's work.
            if (!record.knows(target) && !record.knows(reserve)) {
                note_original(record, source, reserve);
            }
            log_kept(name, true, sender);
            return FrameCopy::Keep;
        case ShotStanding::StudioWork:
        case ShotStanding::Unknown:
            if (processed(v.file)) {
                log_kept(name, v.shot == ShotStanding::StudioWork, sender);
                return FrameCopy::Keep;
            }
            // With nothing processed at stake the copy writes as ever (the studio's edit stays
            // in the reserve); where the record knows nothing of the frame the shot is taken
            // for a reshoot, as it always was, and its stale reserve copy is set aside.
            if (v.shot == ShotStanding::StudioWork) {
                return FrameCopy::Write;
            }
            break;
        case ShotStanding::Reshot:
            break;
    }
    // A new shot under a processed frame's name: the processed frame and the shot it was made
    // from go aside, the frame first, so that a kill between the two never leaves a processed
    // frame without its reserve copy to be taken for a new one.
    const fs::path aside_folder = ops::replaced_folder_of(frames.frame_folder());
    if (v.file != FrameFile::None && !v.duplicate) {
        auto aside = ops::set_aside(target, aside_folder, " (заменён)");
        if (!aside) {
            sender.log(fmt::format("Ошибка копирования {}: обработанный кадр {} не убран: {}",
                                   source.string(), name, aside.error().top()));
            return FrameCopy::Skip;
        }
        sender.log(fmt::format("Кадр {} переснят: обработанный кадр сохранён как album\\{}.", name,
                               *aside));
    }
    auto stale = ops::set_aside(reserve, aside_folder, " (прежний снимок)");
    if (!stale) {
        sender.log(fmt::format("Ошибка копирования {}: прежний снимок {} не убран из резерва: {}",
                               source.string(), name, stale.error().top()));
        return FrameCopy::Skip;
    }
    sender.log(fmt::format(
        "Кадр {} переснят: прежний снимок из резерва сохранён как album\\{}; новый уйдёт на "
        "ретушь.",
        name, *stale));
    if (v.service_photo) {
        note_original(record, source, reserve);
    }
    return FrameCopy::Replace;
}

std::string kept_frames_line(std::uint64_t kept) {
    if (kept == 0) {
        return {};
    }
    return fmt::format(
        "{} {} {} как есть.\n", kept,
        text::count_form(kept, "обработанный кадр", "обработанных кадра", "обработанных кадров"),
        text::count_form(kept, "оставлен", "оставлены", "оставлены"));
}

}  // namespace kev::ops::files
