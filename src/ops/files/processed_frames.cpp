#include "ops/files/processed_frames.h"

#include <fmt/format.h>

#include "ops/engine/file_safety.h"
#include "ops/files/copy_helpers.h"
#include "ops/retouch/ai_download.h"
#include "ops/retouch/result_journal.h"
#include "util/file_io.h"
#include "util/json.h"
#include "util/text.h"

namespace kev::ops::files {

namespace fs = std::filesystem;
namespace rt = kev::ops::retouch;

namespace {

// Whether the file at target holds bytes a copy of the order wrote there.
bool holds_copy(const CopyRecord& record, const fs::path& target) {
    if (!record.knows(target)) {
        return false;
    }
    const auto now = read_file_state(target, false);
    return now && record.held_by(target, *now).has_value();
}

// The service's processed photo came where no frame stood, so nothing marks it as processed
// yet: the shot goes into the reserve, as if it had been copied before the photo came. The
// record notes that copy, so that a later shot is known for a reshoot by it.
FrameCopy keep_service_photo(CopyRecord& record, const fs::path& source, const fs::path& reserve,
                             const std::string& name, const OpSender& sender) {
    std::error_code ec;
    fs::create_directories(reserve.parent_path(), ec);
    if (const auto shot = read_file_state(source, true)) {
        record.note(reserve, {record.source_text(source), *shot});
    }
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

// Whether the order's note of the service's photos names frame `name`: under any version of
// the photo, since the studio may have touched it up, and in a line cut by a kill or a
// damaged disk as long as the name can still be read there; such a photo is never a new
// frame to write the shot over.
bool noted_service_photo(const fs::path& frames, const std::string& name) {
    const fs::path note = frames.parent_path() / rt::AI_PLACED_NAME;
    if (rt::read_placed_lines(note).count(name) > 0) {
        return true;
    }
    const auto text = fileio::read_file(note);
    if (!text) {
        return false;
    }
    const std::string quoted = kev::json::quote(name);
    std::size_t start = 0;
    while (start < text->size()) {
        std::size_t end = text->find('\n', start);
        if (end == std::string::npos) {
            end = text->size();
        }
        const std::string_view line = std::string_view(*text).substr(start, end - start);
        start = end + 1;
        const auto parsed = kev::json::parse(line);
        if ((!parsed || !parsed->is_object()) && line.find(quoted) != std::string_view::npos) {
            return true;
        }
    }
    return false;
}

bool same_bytes(const FileState& a, const FileState& b) {
    return a.size == b.size && a.sha256 == b.sha256;
}

// How the shoot's file, other than the frame's reserve copy, stands to it by the order's copy
// record.
enum class ShotStanding {
    Reshot,      // the shoot holds other bytes than the copy that made the frame read
    StudioWork,  // the shoot is what that copy read: the reserve holds the studio's edit
    Unknown,     // the record knows nothing of the frame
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

FrameCopy before_frame_copy(const fs::path& order_folder, CopyRecord& record,
                            const fs::path& source, const fs::path& target,
                            const OpSender& sender) {
    std::error_code ec;
    const fs::path frames =
        fs::weakly_canonical(fs::absolute(order_folder / "album" / "jpg", ec), ec);
    // Only a plain file can be a processed frame; the copy onto anything else fails as ever.
    if (ec || target.parent_path() != frames ||
        (ops::exists_any(target) && !ops::is_regular(target))) {
        return FrameCopy::Write;
    }
    const std::string name = target.filename().string();
    const fs::path reserve = ops::reserve_folder_of(frames) / target.filename();
    if (!ops::exists_any(reserve)) {
        const bool service_photo = ops::exists_any(target) &&
                                   !ops::same_file_bytes(target, source) &&
                                   noted_service_photo(frames, name);
        // A shot a copy wrote under the photo's name (after a reshoot) is no photo of the
        // service, whatever the note says.
        return service_photo && !holds_copy(record, target)
                   ? keep_service_photo(record, source, reserve, name, sender)
                   : FrameCopy::Write;
    }
    // The reserve holds the shot as it was sent: the frame there is made from this very shot.
    // The day's usual case, told by the bytes alone.
    if (ops::same_file_bytes(source, reserve)) {
        // With no frame there, or the shot itself (its job still out), nothing processed is
        // at stake: the copy writes the shot as ever.
        if (!ops::exists_any(target) || ops::same_file_bytes(target, reserve)) {
            return FrameCopy::Write;
        }
        // A frame an earlier version copied is known from now on by the shot its reserve
        // holds, so that a later reshoot of it is told from the studio's work.
        if (!record.knows(target) && !record.knows(reserve)) {
            if (const auto shot = read_file_state(source, true)) {
                record.note(reserve, {record.source_text(source), *shot});
            }
        }
        log_kept(name, true, sender);
        return FrameCopy::Keep;
    }
    const auto shot = read_file_state(source, true);
    if (!shot) {
        return FrameCopy::Write;  // the copy fails on it and says why
    }
    const auto kept = ops::is_regular(reserve) ? read_file_state(reserve, false) : std::nullopt;
    const ShotStanding standing = judge_shot(record, target, reserve, *shot, kept);
    // What stands there is processed unless it is no file, the shot itself or a copy's own
    // earlier shot.
    const auto now = read_file_state(target, false);
    const bool processed = now && !same_bytes(*now, *shot) && !(kept && same_bytes(*now, *kept)) &&
                           !record.held_by(target, *now);
    if (processed && standing != ShotStanding::Reshot) {
        log_kept(name, standing != ShotStanding::Unknown, sender);
        return FrameCopy::Keep;
    }
    // With nothing processed at stake the copy writes as ever (the studio's edit stays in the
    // reserve); where the record knows nothing of the frame the shot is taken for a reshoot,
    // as it always was, and its stale reserve copy is set aside.
    if (standing == ShotStanding::StudioWork) {
        return FrameCopy::Write;
    }
    // A new shot under a processed frame's name: the processed frame and the shot it was made
    // from go aside, the frame first, so that a kill between the two never leaves a processed
    // frame without its reserve copy to be taken for a new one.
    const fs::path aside_folder = ops::replaced_folder_of(frames);
    if (ops::exists_any(target) && !ops::same_file_bytes(target, source) &&
        !ops::same_file_bytes(target, reserve)) {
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

CopiedFrames::CopiedFrames(const fs::path& order_folder) {
    std::error_code ec;
    real_root_ = fs::weakly_canonical(fs::absolute(order_folder, ec), ec);
    if (ec) {
        real_root_ = order_folder;
    }
}

bool CopiedFrames::holds_copied_shot(const fs::path& frame) const {
    std::error_code ec;
    // The copy notes the real place it wrote: album/jpg with the links on its way followed.
    const fs::path folder = fs::weakly_canonical(fs::absolute(frame.parent_path(), ec), ec);
    if (ec) {
        return false;
    }
    if (!record_) {
        record_.emplace(real_root_);
    }
    return holds_copy(*record_, folder / frame.filename());
}

}  // namespace kev::ops::files
