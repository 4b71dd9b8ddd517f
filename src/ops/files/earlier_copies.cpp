/*
 * Decides what happens to a file already standing where a copy is about to go. before_overwrite
 * compares it with the incoming bytes, then with the copy record, and last hands it to the
 * studio-edit checks; the Standing it returns tells the copy loop whether to write, leave the file
 * or give up. An earlier copy is overwritten outright only if its bytes can still be found
 * elsewhere in the order or at their source; otherwise it is first set aside.
 */
#include "ops/files/earlier_copies.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include "ops/engine/file_safety.h"
#include "ops/files/studio_edits.h"
#include "util/text.h"

namespace kev::ops::files {

namespace fs = std::filesystem;

namespace {

const char* const EARLIER_SHOT_TAG = " (прежний снимок)";

// Type and size are checked first, so a file of 4001 bytes is never hashed against a state of
// 4000. follow is true for a source, which may be a link, and false for files the program put
// away.
bool holds(const fs::path& file, const FileState& state, bool follow) {
    struct stat st {};
    const int rc = follow ? ::stat(file.c_str(), &st) : ::lstat(file.c_str(), &st);
    if (rc != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) != state.size)
        return false;
    const auto now = read_file_state(file, follow);
    return now && now->sha256 == state.sha256;
}

// Whether the bytes a copy once took from `source` are still kept by the program: at the
// source itself, or, for a frame of album/jpg, where every step that replaces a frame puts
// the former one (its original in album/jpg.bak, the rest in album/jpg.replaced).
bool kept_elsewhere(const fs::path& real_root, const fs::path& source, const FileState& state) {
    if (holds(source, state, true))
        return true;
    std::error_code ec;
    // Only a direct child of the real album/jpg counts as a frame; for a source in a folder below
    // it, or anywhere else, the search ends here.
    const fs::path frames = fs::weakly_canonical(real_root / "album" / "jpg", ec);
    if (ec || source.parent_path() != frames)
        return false;
    if (holds(ops::reserve_folder_of(frames) / source.filename(), state, false))
        return true;
    // The space and bracket end the stem: for IMG_1.jpg the lead "IMG_1 (" fits "IMG_1 (2).jpg"
    // but not "IMG_10 (2).jpg". The name only narrows the search; the hash decides.
    const std::string lead = source.stem().string() + " (";
    // An absent or unreadable folder sets ec and ends the loop. The answer is then false, which
    // makes the caller set the old copy aside instead of losing it.
    for (fs::directory_iterator it(ops::replaced_folder_of(frames), ec), end; !ec && it != end;
         it.increment(ec)) {
        if (it->path().filename().string().starts_with(lead) && holds(it->path(), state, false))
            return true;
    }
    return false;
}

}  // namespace

Standing before_overwrite(const CopyRecord& record, const fs::path& real_root,
                          const fs::path& target, const FileState& incoming,
                          const std::string& source_text, const OpSender& sender,
                          const fs::path* source, const std::vector<fs::path>& also) {
    struct stat at {};
    // Anything but a plain file is left to the copy, which fails on it as ever.
    if (::lstat(target.c_str(), &at) != 0 || !S_ISREG(at.st_mode))
        return Standing::Clear;
    const auto now = read_file_state(target, false);
    // Tested before anything is moved, so an identical file is never set aside.
    if (now && now->size == incoming.size && now->sha256 == incoming.sha256)
        return Standing::Same;
    // Found only when the target still holds the bytes a copy wrote. A target that could not be
    // read goes on to the edit checks.
    if (const auto own = now ? record.held_by(target, *now) : std::nullopt) {
        const auto from = record.source_path(own->source);
        if (from && kept_elsewhere(real_root, *from, own->state))
            return Standing::Clear;
        const std::string place = order_place(real_root, target);
        auto aside = set_aside_in_order(real_root, target, EARLIER_SHOT_TAG);
        // Without a saved copy the overwrite must not go ahead, as these bytes were found nowhere
        // else.
        if (!aside) {
            sender.log(fmt::format("Ошибка копирования {}: прежняя копия {} не убрана: {}",
                                   source_text, place, aside.error().top()));
            return Standing::Failed;
        }
        sender.log(fmt::format("Источник {} изменился — прежняя копия {} сохранена как {}.",
                               from ? order_place(real_root, *from) : own->source, place, *aside));
        return Standing::EarlierAside;
    }
    EditCheck edit = EditCheck::Clear;
    // A target the record knows, but with other bytes, has been written since its copy, so no
    // source is compared. For an unknown one, the source and the others in also are passed on, as
    // it may be a plain copy of any of them.
    if (record.knows(target) || source == nullptr)
        edit = set_aside_edit(real_root, target, source_text, sender);
    else
        edit = set_aside_studio_edit(real_root, *source, target, sender, also);
    switch (edit) {
        case EditCheck::Clear:
            return Standing::Clear;
        case EditCheck::SetAside:
            return Standing::EditAside;
        case EditCheck::Failed:
            break;
    }
    return Standing::Failed;
}

// Empty for zero, so a caller can append it unconditionally; otherwise it ends in a line break.
// The words follow Russian plurals: 1 прежний снимок, 2 прежних снимка, 5 прежних снимков.
std::string earlier_copies_line(std::uint64_t count) {
    if (count == 0)
        return {};
    return fmt::format(
        "{} {} {} в папках .replaced.\n", count,
        text::count_form(count, "прежний снимок", "прежних снимка", "прежних снимков"),
        text::count_form(count, "сохранён", "сохранены", "сохранены"));
}

}  // namespace kev::ops::files
