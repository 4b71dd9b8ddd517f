#include "ops/files/processed_frames.h"

#include <fmt/format.h>

#include "ops/files/copy_helpers.h"
#include "ops/retouch/ai_download.h"
#include "ops/retouch/file_safety.h"
#include "ops/retouch/result_journal.h"
#include "util/file_io.h"
#include "util/json.h"
#include "util/text.h"

namespace kev::ops::files {

namespace fs = std::filesystem;
namespace rt = kev::ops::retouch;

namespace {

// The service's processed photo came where no frame stood, so nothing marks it as processed
// yet: the shot goes into the reserve, as if it had been copied before the photo came.
FrameCopy keep_service_photo(const fs::path& source, const fs::path& reserve,
                             const std::string& name, const OpSender& sender) {
    std::error_code ec;
    fs::create_directories(reserve.parent_path(), ec);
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

}  // namespace

FrameCopy before_frame_copy(const fs::path& order_folder, const fs::path& source,
                            const fs::path& target, const OpSender& sender) {
    std::error_code ec;
    const fs::path frames =
        fs::weakly_canonical(fs::absolute(order_folder / "album" / "jpg", ec), ec);
    // Only a plain file can be a processed frame; the copy onto anything else fails as ever.
    if (ec || target.parent_path() != frames ||
        (rt::exists_any(target) && !rt::is_regular(target))) {
        return FrameCopy::Write;
    }
    const std::string name = target.filename().string();
    const fs::path reserve = rt::reserve_folder_of(frames) / target.filename();
    if (!rt::exists_any(reserve)) {
        return rt::exists_any(target) && !rt::same_file_bytes(target, source) &&
                       noted_service_photo(frames, name)
                   ? keep_service_photo(source, reserve, name, sender)
                   : FrameCopy::Write;
    }
    // The reserve holds the shot as it was sent: the frame there is made from this very shot.
    if (rt::same_file_bytes(source, reserve)) {
        // With no frame there, or the shot itself (its job still out), nothing processed is
        // at stake: the copy writes the shot as ever.
        if (!rt::exists_any(target) || rt::same_file_bytes(target, reserve)) {
            return FrameCopy::Write;
        }
        sender.log(fmt::format("Кадр {} уже обработан — оставлен как есть.", name));
        return FrameCopy::Keep;
    }
    // A new shot under a processed frame's name: the processed frame and the shot it was made
    // from go aside, the frame first, so that a kill between the two never leaves a processed
    // frame without its reserve copy to be taken for a new one.
    const fs::path aside_folder = rt::replaced_folder_of(frames);
    if (rt::exists_any(target) && !rt::same_file_bytes(target, source) &&
        !rt::same_file_bytes(target, reserve)) {
        auto aside = rt::set_aside(target, aside_folder, " (заменён)");
        if (!aside) {
            sender.log(fmt::format("Ошибка копирования {}: обработанный кадр {} не убран: {}",
                                   source.string(), name, aside.error().top()));
            return FrameCopy::Skip;
        }
        sender.log(fmt::format("Кадр {} переснят: обработанный кадр сохранён как album\\{}.", name,
                               *aside));
    }
    auto stale = rt::set_aside(reserve, aside_folder, " (прежний снимок)");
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

}  // namespace kev::ops::files
