/*
 * Places the portraits the service lists into the order, each copied from a file in the order or
 * catalog folder, or else downloaded. prepare_teacher_portraits keeps a fixed order: fetch the
 * list, check that the order has not moved, make the folder, write makevins.json, note the layout
 * begun, place the entries, set aside what an earlier layout left, note the new one. One CopyRun
 * serves both copies and downloads and carries the record, the counts of files set aside and the
 * moved-order check. An entry that cannot be placed counts as skipped and the rest go on.
 */
#include "ops/files/teacher_portraits.h"

#include <fmt/format.h>

#include "ops/files/copy_helpers.h"
#include "ops/files/copy_steps.h"
#include "ops/files/earlier_copies.h"
#include "ops/files/layout_record.h"
#include "ops/files/local_files.h"
#include "ops/files/service_lists.h"
#include "ops/files/studio_edits.h"
#include "util/file_io.h"
#include "util/json.h"

namespace kev::ops::files {

namespace fs = std::filesystem;

namespace {

// Passed to each request, so an address tried under two names gets this time twice.
constexpr int PORTRAIT_TIMEOUT_SECS = 60;

// A local portrait only counts when it is an existing regular file: a folder (what an empty
// src joins to) or a dangling link must not stop the download.
std::optional<fs::path> local_portrait(const fs::path& base, const std::string& src) {
    auto joined = join_server_path(base, src);
    // With an error code the check returns false for a path it cannot examine, where the other
    // overload would throw.
    std::error_code ec;
    if (joined && fs::is_regular_file(*joined, ec)) {
        return joined;
    }
    return std::nullopt;
}

// The downloaded file's extension: 1 to 10 ASCII letters and digits taken from the
// candidate's last part, else "webp", so the service cannot steer the file's name.
std::string download_extension(const std::string& candidate) {
    const std::size_t slash = candidate.find_last_of("/\\");
    const std::string last = slash == std::string::npos ? candidate : candidate.substr(slash + 1);
    const std::size_t dot = last.rfind('.');
    // A leading dot marks a hidden name, not an extension, so ".png" gives "webp" too.
    if (dot == std::string::npos || dot == 0 || last == "..") {
        return "webp";
    }
    const std::string ext = last.substr(dot + 1);
    if (ext.empty() || ext.size() > 10) {
        return "webp";
    }
    // Letter case is kept, so "a.JPG" gives "JPG". An address with a query fails here: "a.jpg?v=1"
    // leaves "jpg?v=1", and "?" turns it into "webp".
    for (char c : ext) {
        const bool alnum =
            (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!alnum) {
            return "webp";
        }
    }
    return ext;
}

// Bytes together with the address that gave them, since that may be the second candidate and its
// extension names the saved file.
struct Download {
    std::string candidate;
    std::string bytes;
};

// Tries the address itself, then, for one ending in ".jpg", its small version: "t/5.jpg" is
// followed by "t/5_sm.webp". The test is case-sensitive, so "t/5.JPG" has one candidate.
std::optional<Download> download_portrait(const api::ApiClient& client, const std::string& src_url,
                                          const OpSender& sender) {
    std::vector<std::string> candidates{src_url};
    if (src_url.size() >= 4 && src_url.ends_with(".jpg")) {
        candidates.push_back(src_url.substr(0, src_url.size() - 4) + "_sm.webp");
    }
    for (const auto& candidate : candidates) {
        auto fetched = client.fetch_catalog_file(candidate, PORTRAIT_TIMEOUT_SECS);
        // A failed request ends the search, while a reply without a file, an empty optional, moves
        // on to the next candidate. The caller gets nullopt in both cases.
        if (!fetched) {
            sender.log(fmt::format("Скачивание {}: {}", candidate, fetched.error().full()));
            return std::nullopt;
        }
        if (fetched->has_value()) {
            return Download{candidate, std::move(**fetched)};
        }
    }
    return std::nullopt;
}

// Written under a temporary name of this run's own, so that two runs at once never write
// into each other's file; a portrait the studio changed since the last run is set aside first.
bool save_download(CopyRun& run, const fs::path& order_folder, const fs::path& target,
                   const std::string& bytes, const std::string& candidate, const OpSender& sender) {
    auto real = write_target_inside(order_folder, target);
    if (!real) {
        return false;
    }
    // The state is taken from the bytes in memory, so the standing file can be judged against them
    // before anything is written.
    const FileState incoming = bytes_state(bytes);
    const Standing before =
        before_overwrite(run.record, run.real_root, *real, incoming, candidate, sender);
    // What stands at the target could not be set aside, so it must not be overwritten.
    if (before == Standing::Failed) {
        return false;
    }
    // Counted before the write, because the earlier file has been moved aside even if the write
    // then fails.
    run.edits += before == Standing::EditAside ? 1 : 0;
    run.earlier += before == Standing::EarlierAside ? 1 : 0;
    // Noted before the write, so the target does not hold the new bytes ahead of their note in the
    // run's record.
    run.record.note(*real, {"url:" + candidate, incoming});
    return fileio::write_file_atomic(*real, bytes).ok();
}

// Collects the stems of all the portraits the list names, before any is placed. Entries without
// dst, with a path that does not join, or with an empty stem add nothing; duplicates collapse in
// the set.
LaidOut named_portraits(const fs::path& order_folder, const fs::path& portraits,
                        const nlohmann::json& entries) {
    LaidOut out;
    for (const auto& entry : entries) {
        const std::string* dst = nonempty_text_member(entry, "dst");
        if (dst == nullptr) {
            continue;
        }
        if (auto joined = join_server_path(order_folder, *dst)) {
            if (auto stem = laid_out_stem(portraits, *joined); !stem.empty())
                out.insert(std::move(stem));
        }
    }
    return out;
}

}  // namespace

void prepare_teacher_portraits(api::ApiClient& client, const ActiveOrder& order,
                               const fs::path& catalog_dir, const OpSender& sender) {
    const OrderPlace place(order.folder);  // the list may take long: the order can move meanwhile
    auto reply = client.copysort_files_sotr(order.album_id);
    if (!reply) {
        sender.done_err(fmt::format("copysortfilessotr: {}", reply.error().full()));
        return;
    }
    const nlohmann::json& value = *reply;
    // The order of tests matters: a const JSON object must not be indexed by a key it lacks, so
    // contains comes before the look at its type.
    if (!value.is_object() || !value.contains("files") || !value["files"].is_array()) {
        sender.done_err("Сервер не вернул список портретов (ошибка?).");
        return;
    }
    // Checked before any folder is made, so that a moved order is not begun again at its old path.
    if (auto moved = place.moved(false)) {
        sender.done_err(std::move(*moved));
        return;
    }
    const fs::path portraits = order.folder / "album" / "sotr_photos";
    {
        auto real = write_target_inside(order.folder, portraits);
        std::error_code ec;
        if (real) {
            ec = create_dirs_inside(order.folder, portraits);
        }
        // Two failures share this message: a target that was refused, whose error is in real, and
        // a folder that could not be made, whose error is in ec.
        if (!real || ec) {
            sender.done_err(fmt::format("Не удалось создать {}: {}", portraits.string(),
                                        real ? fileio::os_error_text(ec) : real.error().full()));
            return;
        }
    }
    if (auto it = value.find("makevins"); it != value.end()) {
        auto real = write_target_inside(order.folder, portraits / "makevins.json");
        Status written = real ? fileio::write_file_atomic(*real, kev::json::dump_pretty(*it, 2))
                              : Status(real.error());
        // Only logged: the portraits are still gathered without this file.
        if (!written) {
            sender.log(fmt::format("Не записан makevins.json: {}", written.error().full()));
        }
    }

    const auto& entries = value["files"];
    CopyRun run(order.folder, place, entries.size(), sender);
    NewLayout laid;
    // No readable record of an earlier layout counts as an empty one.
    laid.earlier = read_laid_out(portraits).value_or(LaidOut{});
    laid.named = named_portraits(order.folder, portraits, entries);
    laid.kept_stems = laid.named;  // a preview and its full portrait both stay
    // Needs both the earlier and the newly named stems, and its result replaces the earlier set
    // that the sweep after the loop works from.
    laid.earlier = note_layout_start(portraits, laid.earlier, laid.named, sender);
    const std::uint64_t n = entries.size();
    sender.progress(0, n);
    std::uint64_t copied = 0;
    std::uint64_t downloaded = 0;
    std::uint64_t skipped = 0;
    std::uint64_t i = 0;
    for (const auto& entry : entries) {
        // Each entry writes or asks the service for a file: none once the order is gone.
        if (run.order_moved())
            break;
        ++i;
        const std::string* dst = nonempty_text_member(entry, "dst");
        // Passed over without counting as skipped; only i moves on.
        if (dst == nullptr) {
            continue;
        }
        const std::string* src_text = text_member(entry, "src");
        const std::string src = src_text != nullptr ? *src_text : std::string();
        const auto destination = place_destination(order.folder, *dst);
        if (!destination) {
            ++skipped;
            log_refused_destination(sender, src, destination.error());
            sender.progress(i, n);
            continue;
        }
        auto local = local_portrait(order.folder, src);
        // The order's own file wins over the catalog's. An absent src is empty text here, which
        // finds no file in either folder.
        if (!local) {
            local = local_portrait(catalog_dir, src);
        }
        if (local) {
            // One source is given, so 1 is the only full success; any other outcome counts as
            // skipped.
            if (copy_sources({*local}, *destination, sender, run).copied == 1) {
                ++copied;
            } else {
                ++skipped;
            }
        } else if (const std::string* src_url = text_member(entry, "src_url")) {
            auto got = download_portrait(client, *src_url, sender);
            // Asked again because a download can take long; leaving here keeps a portrait lost to
            // the move out of the skipped count.
            if (run.order_moved())
                break;  // gone while the portrait came
            if (!got) {
                ++skipped;
                sender.log(
                    fmt::format("Портрет не найден локально и на сервере (пропускаем): {}", *dst));
            } else {
                // The extension follows what was fetched, not dst: a dst of x.jpg answered by the
                // "_sm.webp" address is saved as x.webp.
                const fs::path target =
                    with_extension(*destination, download_extension(got->candidate));
                if (save_download(run, order.folder, target, got->bytes, got->candidate, sender)) {
                    ++downloaded;
                } else {
                    ++skipped;
                    sender.log(fmt::format("Не удалось сохранить {}", target.string()));
                }
            }
        } else {
            ++skipped;
            sender.log(fmt::format("Нет источника для {} (пропускаем)", *dst));
        }
        sender.progress(i, n);
    }
    // A broken-off run must not reach the sweep, which would judge the earlier files by a layout
    // that was not completed.
    if (ended_as_moved(run, sender))
        return;
    const std::uint64_t swept = set_aside_earlier_layout(
        run.real_root, run.real_root / "album" / "sotr_photos", laid, false, sender);
    // Noted after the sweep, which still works from the earlier layout.
    note_layout(portraits, laid.named, sender);
    sender.done_ok(fmt::format(
        "Портреты готовы: скопировано — {}, скачано с сервера — {}, пропущено — {}.\n{}{}Файлы "
        "и makevins.json лежат в album\\sotr_photos",
        copied, downloaded, skipped,
        edited_files_line(run.edits) + earlier_copies_line(run.earlier),
        earlier_layout_line(swept, "album\\sotr_photos.replaced")));
}

}  // namespace kev::ops::files
