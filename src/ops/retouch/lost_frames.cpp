/*
 * Records frames by name, size and SHA-256 and filters a run's new frames against that record, so
 * the same bytes do not go out again by themselves. note_frame_left_to_studio appends a line;
 * hold_back_frames_left_to_studio reads the lines back and takes matching frames out of the
 * listing, and the text functions word lists of such names. Both sides find the record through the
 * frame folder's parent, so they must be given the same folder.
 */
#include "ops/retouch/lost_frames.h"

#include <algorithm>

#include <fmt/format.h>

#include "ops/files/placement_record.h"
#include "util/digest.h"
#include "util/file_io.h"

namespace kev::ops::retouch {

namespace {

std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& n : names) {
        out += (out.empty() ? "" : ", ") + n;
    }
    return out;
}

// Chooses between one frame and several rather than by Russian number forms, because the count
// itself is not printed: 21 frames take the plural wording.
std::string studio_can_text(std::size_t frames) {
    return frames == 1 ? "чтобы он ушёл снова, сохраните в album\\jpg изменённый файл кадра под "
                         "тем же именем или сообщите в поддержку"
                       : "чтобы они ушли снова, сохраните в album\\jpg изменённые файлы под "
                         "теми же именами или сообщите в поддержку";
}

}  // namespace

std::filesystem::path lost_frames_record_of(const std::filesystem::path& frame_folder) {
    return frame_folder.parent_path() / LOST_FRAMES_RECORD_NAME;
}

void note_frame_left_to_studio(const std::filesystem::path& frame_folder, const std::string& name,
                               const std::filesystem::path& original) {
    const auto bytes = fileio::read_file(original);
    if (!bytes) {
        return;  // nothing of the frame to know it by: it goes as new
    }
    // Size and digest tie the line to the bytes just read, not merely to the name, which is what
    // lets a changed file go as new.
    files::append_placement_line(lost_frames_record_of(frame_folder), name,
                                 {name, bytes->size(), digest::sha256_hex(*bytes)});
}

std::vector<std::string> hold_back_frames_left_to_studio(
    RetouchFrameList& frames, const std::filesystem::path& frame_folder) {
    std::vector<std::string> held;
    // With no new frames the record is not read, and with an empty record no frame file is
    // examined.
    if (frames.new_frames.empty()) {
        return held;
    }
    const auto record = files::read_placement_record(lost_frames_record_of(frame_folder));
    if (record.empty()) {
        return held;
    }
    // The predicate both decides and collects: a matching frame leaves the listing and its name
    // enters held. Names are compared first, so a file is checked just against lines of its own
    // name. One match is enough: if A.jpg has two lines for two different contents, either content
    // holds it back.
    std::erase_if(frames.new_frames, [&](const NewFrame& f) {
        const bool left =
            std::any_of(record.begin(), record.end(), [&](const files::PlacementEntry& e) {
                return e.placed.name == f.name && holds_placed_result(f.path, e.placed);
            });
        if (left) {
            held.push_back(f.name);
        }
        return left;
    });
    return held;
}

// What the studio can do: a file whose bytes changed under the same name goes as new.
std::string frame_left_to_studio_line(const std::string& name) {
    return fmt::format(
        "Кадр {} не отправляется сам: его результат уже не раз пропадал на сервере (срок "
        "хранения истёк) — {}; оригинал в album\\jpg.",
        name, studio_can_text(1));
}

std::string left_to_studio_text(const std::vector<std::string>& names) {
    return fmt::format(
        "Сами больше не отправляются (результат уже не раз пропадал на сервере): {} — {}.",
        joined(names), studio_can_text(names.size()));
}

std::string left_to_studio_sentence(const std::vector<std::string>& names) {
    return names.empty() ? std::string() : " " + left_to_studio_text(names);
}

// A single name gets a sentence in the singular; several share the plural one, joined by commas.
std::string only_left_to_studio_text(const std::vector<std::string>& names) {
    if (names.size() == 1) {
        return fmt::format(
            "Ничего не отправлено: результат кадра {} уже не раз пропадал на сервере (срок "
            "хранения истёк), и сам он больше не отправляется — {}.",
            names.front(), studio_can_text(1));
    }
    return fmt::format(
        "Ничего не отправлено: результаты кадров {} уже не раз пропадали на сервере (срок "
        "хранения истёк), и сами они больше не отправляются — {}.",
        joined(names), studio_can_text(names.size()));
}

}  // namespace kev::ops::retouch
