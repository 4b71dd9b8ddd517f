/*
 * Asks the server for an album's layout and carries it out below the order folder: folders first,
 * then the mount files, the workbook and the photos, and last the setting aside of what an earlier
 * layout left. One CopyRun goes through the steps, collects the files written, and is asked
 * between them whether the order has moved, which ends the operation early. The names of the new
 * layout are noted before the first file is written, and the earlier layout is swept only once at
 * least one photo has been copied. The NewLayout filled on the way tells that sweep what to keep.
 */
#include "ops/files/selection_layout.h"

#include <fmt/format.h>

#include "ops/files/copy_helpers.h"
#include "ops/files/copy_steps.h"
#include "ops/files/earlier_copies.h"
#include "ops/files/layout_record.h"
#include "ops/files/local_files.h"
#include "ops/files/service_lists.h"
#include "ops/files/studio_edits.h"
#include "util/base64.h"
#include "util/file_io.h"

namespace kev::ops::files {

namespace fs = std::filesystem;

namespace {

bool nonempty_array(const nlohmann::json& reply, const char* key) {
    auto it = reply.find(key);
    return it != reply.end() && it->is_array() && !it->empty();
}

// The bytes go to the resolved path that the check returned, not to the one given, so the place
// checked is the place written.
Status write_inside(const fs::path& order_folder, const fs::path& target, std::string_view bytes) {
    auto real = write_target_inside(order_folder, target);
    if (!real) {
        return fail(real.error());
    }
    return fileio::write_file_atomic(*real, bytes);
}

// An entry that is not text, or that does not join below the order folder, is passed over without
// a log line, and the rest of the list still goes through.
void make_folders(const fs::path& order_folder, const nlohmann::json& reply) {
    auto it = reply.find("mkdir");
    if (it == reply.end() || !it->is_array()) {
        return;
    }
    for (const auto& item : *it) {
        if (!item.is_string()) {
            continue;
        }
        if (auto dir = join_server_path(order_folder, item.get_ref<const std::string&>())) {
            create_dirs_inside(order_folder, *dir);
        }
    }
}

// The mount files the layout names, as joined below the order folder.
std::vector<fs::path> mount_paths(const fs::path& order_folder, const nlohmann::json& reply) {
    // These come from the reply alone: a file listed here may still fail in write_mounts, or not
    // be reached when the order moves.
    std::vector<fs::path> out;
    auto it = reply.find("mount");
    if (it == reply.end() || !it->is_object()) {
        return out;
    }
    for (const auto& [name, content] : it->items()) {
        if (!content.is_string()) {
            continue;
        }
        if (auto path = join_server_path(order_folder, name)) {
            out.push_back(std::move(*path));
        }
    }
    return out;
}

// What the new layout places below album/fiolist, by stem.
LaidOut named_stems(const fs::path& order_folder, const fs::path& fiolist,
                    const nlohmann::json& photos, const std::vector<fs::path>& mounts) {
    LaidOut out;
    for (const auto& mount : mounts) {
        if (auto stem = laid_out_stem(fiolist, mount); !stem.empty())
            out.insert(std::move(stem));
    }
    // An entry needs both a source and a destination to count; one with just a dst adds no name to
    // the layout.
    for (const auto& item : photos) {
        const std::string* src = nonempty_text_member(item, "src");
        const std::string* dst = nonempty_text_member(item, "dst");
        if (src == nullptr || dst == nullptr) {
            continue;
        }
        if (auto joined = join_server_path(order_folder, *dst)) {
            if (auto stem = laid_out_stem(fiolist, *joined); !stem.empty())
                out.insert(std::move(stem));
        }
    }
    return out;
}

// Gives the number of files really written. One that fails is logged and left out of the count,
// and the others are still tried.
std::uint64_t write_mounts(CopyRun& run, const fs::path& order_folder, const nlohmann::json& reply,
                           const OpSender& sender) {
    std::uint64_t mounts = 0;
    auto it = reply.find("mount");
    if (it == reply.end() || !it->is_object()) {
        return mounts;
    }
    // nlohmann keeps object members in byte order of their names.
    for (const auto& [name, content] : it->items()) {
        if (!content.is_string()) {
            continue;
        }
        // Asked before each file, so that a move in the middle of the list stops the writing
        // there; the caller asks again right afterwards and ends the operation.
        if (run.order_moved())
            break;
        auto path = join_server_path(order_folder, name);
        if (!path) {
            sender.log(fmt::format("Не записан {}: {}", name, "путь вне папки заказа"));
            continue;
        }
        // The layout's mkdir list need not name this folder, so it is made here before the write.
        create_dirs_inside(order_folder, path->parent_path());
        Status written = write_inside(order_folder, *path, content.get_ref<const std::string&>());
        if (!written) {
            sender.log(fmt::format("Не записан {}: {}", path->string(), written.error().full()));
            continue;
        }
        ++mounts;
    }
    return mounts;
}

// The workbook is a side product: a failed write is logged, and the operation goes on to the
// photos and can still end as done.
void write_summary(const fs::path& order_folder, const nlohmann::json& reply,
                   const OpSender& sender) {
    auto it = reply.find("xlsx");
    if (it == reply.end() || !it->is_string()) {
        return;
    }
    // A text that does not decode, or decodes to nothing, must not replace a good workbook.
    auto bytes = base64::decode(it->get_ref<const std::string&>());
    if (!bytes || bytes->empty()) {
        return;
    }
    Status written = write_inside(order_folder, order_folder / "сводная.xlsx", *bytes);
    if (!written) {
        sender.log(fmt::format("Не записан сводный файл: {}", written.error().full()));
    }
}

}  // namespace

void copysort_layout(api::ApiClient& client, const ActiveOrder& order, const OpSender& sender) {
    const OrderPlace place(order.folder);  // the list may take long: the order can move meanwhile
    auto reply = client.get_order_list(order.album_id, "copysort");
    if (!reply) {
        sender.done_err(fmt::format("copysort: {}", reply.error().full()));
        return;
    }
    const nlohmann::json& layout = *reply;
    // Either list is enough to go on: folders with an empty photos array pass here, while a reply
    // holding just mount or xlsx is refused before anything is written.
    if (!layout.is_object() ||
        (!nonempty_array(layout, "mkdir") && !nonempty_array(layout, "photos"))) {
        sender.done_err("Сервер не вернул раскладку (ошибка?). Проверьте, что выбор завершён.");
        return;
    }
    // Static, so that photos can refer to it for the whole call; in the other case photos refers
    // to the reply's own array, with no copy made.
    static const nlohmann::json NO_PHOTOS = nlohmann::json::array();
    auto photos_it = layout.find("photos");
    const nlohmann::json& photos =
        (photos_it != layout.end() && photos_it->is_array()) ? *photos_it : NO_PHOTOS;
    if (auto moved = place.moved(false)) {
        sender.done_err(std::move(*moved));
        return;
    }
    CopyRun run(order.folder, place, photos.size(), sender);
    const fs::path fiolist = order.folder / "album" / "fiolist";
    const std::vector<fs::path> mount_files = mount_paths(order.folder, layout);
    NewLayout laid;
    // When no record can be read, the earlier layout counts as empty.
    laid.earlier = read_laid_out(fiolist).value_or(LaidOut{});
    // Worked out from the reply before the copy, so it also holds names whose photo later turns
    // out to be missing.
    laid.named = named_stems(order.folder, fiolist, photos, mount_files);
    // Noted before anything is written, so that what a killed run placed is known as the
    // program's own to the next one.
    create_dirs_inside(order.folder, order.folder / "album");
    make_folders(order.folder, layout);
    if (ended_as_moved(run, sender))
        return;
    // The answer replaces the set read above, and the sweep at the end works from it.
    laid.earlier = note_layout_start(fiolist, laid.earlier, laid.named, sender);
    const std::uint64_t mounts = write_mounts(run, order.folder, layout, sender);
    if (ended_as_moved(run, sender))
        return;
    write_summary(order.folder, layout, sender);

    std::vector<fs::path> unwritten;
    std::vector<fs::path> missing;
    // Each entry gets the same base, the order folder. The two lists collect destinations that got
    // no new file, and they are treated differently below: a missing one may have its earlier file
    // set aside, while an unwritten one keeps what stands there.
    const CopyCounts counts = copy_listed_files(
        order.folder, photos,
        [&order](const nlohmann::json&, const std::string&) {
            return EntryBase{order.folder, {}};
        },
        1, sender, run, RepeatedTarget::FilesWritten, &unwritten, &missing);
    if (ended_as_moved(run, sender))
        return;
    // The layout takes its photos from album\jpg: with none copied the albums have nothing to
    // build from, and a success would send the studio on to steps that then fail.
    if (auto error =
            nothing_written_error(run, counts.copied,
                                  fmt::format("Фото — 0, mount.json — {}, отсутствующих — {}.",
                                              mounts, counts.missing))) {
        sender.done_err(*error);
        return;
    }
    // Ending here also leaves the earlier layout standing, since the sweep and the final record
    // both come later.
    if (counts.copied == 0) {
        sender.done_err(fmt::format(
            "Ничего не разложено: в album\\fiolist не скопировано ни одного фото (mount.json — "
            "{}, отсутствующих — {}). Фото для раскладки берутся из album\\jpg: сначала "
            "выполните «Фото детей» и «AI Ретушь» (фото должны быть загружены на сервер), затем "
            "снова «Выбранные фотографии».",
            mounts, counts.missing));
        return;
    }
    // What this run placed is the current layout; a name it could not fill keeps no earlier
    // file, which would pass for the child's new photo in the builds.
    const fs::path real_fiolist = run.real_root / "album" / "fiolist";
    // Files in run.written are measured against the real fiolist folder, while the mount files and
    // missing destinations are joined to the order folder as given and so are measured against
    // fiolist. Swapping the two would break the match where a link lies on the way.
    LaidOut placed;
    for (const auto& file : run.written) {
        laid.kept.insert(laid_out_path(real_fiolist, file));
        if (auto stem = laid_out_stem(real_fiolist, file); !stem.empty())
            placed.insert(std::move(stem));
    }
    // Mount names are kept whether or not their write succeeded, so a failed write does not get an
    // earlier mount file swept away.
    for (const auto& mount : mount_files) {
        laid.kept_stems.insert(laid_out_stem(fiolist, mount));
        placed.insert(laid_out_stem(fiolist, mount));
    }
    std::vector<std::string> unfilled;
    for (const auto& destination : missing) {
        std::string stem = laid_out_stem(fiolist, destination);
        // A name is unfilled only if nothing placed shares its stem, and it is reported once: when
        // two missing entries have the same stem, the second insert fails and the entry is
        // skipped.
        if (stem.empty() || placed.count(stem) > 0 || !laid.unfilled.insert(stem).second)
            continue;
        unfilled.push_back(order_place(order.folder, destination));
    }
    // A copy that failed leaves what stood there in place, out of the builds.
    for (const auto& destination : unwritten)
        if (std::string stem = laid_out_stem(fiolist, destination); laid.unfilled.count(stem) == 0)
            laid.kept_stems.insert(std::move(stem));
    // The kept files, the kept stems and the unfilled names must all be in laid by now, as the
    // sweep receives them together.
    const std::uint64_t swept =
        set_aside_earlier_layout(run.real_root, real_fiolist, laid, true, sender);
    // This set can be smaller than the one noted at the start: with "a" and "b" named and the
    // photo for "b" missing, it holds "a" alone.
    note_layout(fiolist, placed, sender);
    sender.done_ok(fmt::format(
        "Раскладка готова: фото — {}, mount.json — {}, отсутствующих — {}.\n{}{}{}Фото лежат в "
        "album\\fiolist",
        counts.copied, mounts, counts.missing, unfilled_line(unfilled),
        edited_files_line(run.edits) + earlier_copies_line(run.earlier),
        earlier_layout_line(swept, "album\\fiolist.replaced")));
}

}  // namespace kev::ops::files
