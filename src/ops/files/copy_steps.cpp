/*
 * Copies files into an order folder from a JSON list and reports how each entry went.
 * copy_listed_files takes one entry at a time: it finds the sources, settles the target with
 * place_destination, then hands both to copy_sources. There each source is checked against the
 * copy record, staged beside the log of failures, and given its final name only once the file
 * already standing there has been dealt with. A single CopyRun carries the lock, the record, the
 * resolved folders, the targets written so far and the fault counts between these calls. Once it
 * finds the order folder gone, the loops stop and write nothing more.
 */
#include "ops/files/copy_steps.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <limits>

#include <fmt/format.h>

#include "ops/files/copy_helpers.h"
#include "ops/files/earlier_copies.h"
#include "ops/files/local_files.h"
#include "ops/files/processed_frames.h"
#include "ops/files/service_lists.h"
#include "ops/files/staged_copy.h"
#include "ops/files/studio_edits.h"
#include "util/file_io.h"
#include "util/real_folder.h"

namespace kev::ops::files {

namespace fs = std::filesystem;

// For callers without a CopyRun: both paths are resolved afresh on each call, where the overload
// below asks run.places.
Result<fs::path, std::string> place_destination(const fs::path& order_folder,
                                                const std::string& dst) {
    auto destination = join_server_path(order_folder, dst);
    if (!destination)
        return fail(fmt::format("путь назначения вне папки заказа ({})", dst));
    // Checked before any folder is made for it: a copy list never adds to the shoot either.
    std::error_code ec;
    // Links are followed on both sides so that protected_target compares real places, not
    // spellings. weakly_canonical also takes a path whose last parts do not exist yet, which is
    // usual for a copy's target.
    const fs::path real_root = fs::weakly_canonical(fs::absolute(order_folder, ec), ec);
    const fs::path real = fs::weakly_canonical(fs::absolute(*destination, ec), ec);
    if (!ec) {
        if (auto refusal = protected_target(real_root, real))
            return fail(std::move(*refusal));
    }
    create_dirs_inside(order_folder, destination->parent_path());
    return *destination;
}

Result<fs::path, std::string> place_destination(CopyRun& run, const fs::path& order_folder,
                                                const std::string& dst) {
    auto destination = join_server_path(order_folder, dst);
    if (!destination)
        return fail(fmt::format("путь назначения вне папки заказа ({})", dst));
    // Checked before any folder is made for it: a copy list never adds to the shoot either.
    if (const auto real = run.places.real_folder_of(*destination)) {
        // run.real_root had its links followed when the run began, so only the destination has to
        // be resolved here.
        if (auto refusal = protected_target(run.real_root, real->first))
            return fail(std::move(*refusal));
    }
    run.places.make_dirs(destination->parent_path());
    return *destination;
}

void log_refused_destination(const OpSender& sender, const std::string& source,
                             const std::string& why) {
    sender.log(fmt::format("Ошибка копирования {}: {}", source, why));
}

namespace {

// Gives the target the source's modification time and leaves its bytes alone. The target is looked
// at and stamped without following a link. The result is ok whatever happens, so callers drop it.
Status keep_time_of(const fs::path& target, const FileState& source) {
    struct stat st {};
    // The time is compared in whole nanoseconds: tv_sec 1700000000 with tv_nsec 250000000 makes
    // 1700000000250000000. When the times agree the call is skipped, because utimensat would also
    // move the file's change time, one of the values the record keeps.
    if (::lstat(target.c_str(), &st) == 0 &&
        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec !=
            source.mtime_ns) {
        // The first slot is the access time, left as it is by UTIME_OMIT; the second splits the
        // nanoseconds back into seconds and a remainder.
        const struct timespec times[2] = {{0, UTIME_OMIT},
                                          {static_cast<time_t>(source.mtime_ns / 1'000'000'000),
                                           static_cast<long>(source.mtime_ns % 1'000'000'000)}};
        // Best effort, as for a copy: the bytes are the source's either way.
        (void)::utimensat(AT_FDCWD, target.c_str(), times, AT_SYMLINK_NOFOLLOW);
    }
    return ok_status();
}

// Base limit plus an allowance for each listed file, held at the largest 64-bit value instead of
// wrapping round. The test divides because the multiplication itself could overflow. If the base
// were 100 and the allowance 10, 5 listed files would give 150.
std::uint64_t record_limit(std::uint64_t listed) {
    const std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
    return listed > (most - COPY_RECORD_BASE_LIMIT) / COPY_RECORD_LIMIT_PER_FILE
               ? most
               : COPY_RECORD_BASE_LIMIT + listed * COPY_RECORD_LIMIT_PER_FILE;
}

// The log's words for a failure at the target: the folder that took no file, and why.
std::string target_fault_text(const CopyRun& run, const fs::path& real_target, int err) {
    fs::path folder = real_target.parent_path();
    if (err == ENOENT) {
        // The folder is not there because it could not be made: that is the reason to name.
        // Made only below the order folder, which itself is never made again.
        if (const std::error_code ec = fileio::make_dirs_below(run.real_root, folder))
            err = ec.value();
    }
    return fmt::format("не записать в {} — {}", order_place(run.real_root, folder),
                       fileio::os_error_text(err));
}

// NOT_REGULAR_FILE is fileio's own code and has its own text, so it is picked out before
// os_error_text is asked.
std::string source_fault_text(int err) {
    return err == fileio::NOT_REGULAR_FILE ? fileio::NOT_REGULAR_FILE_TEXT
                                           : fileio::os_error_text(err);
}

// Logs every fault but keeps only the first reason. nothing_written_error later needs that reason
// and the count, so target-side failures must come through here and source-side ones must not.
void note_target_fault(CopyRun& run, const fs::path& source, const std::string& why,
                       const OpSender& sender) {
    sender.log(fmt::format("Ошибка копирования {}: {}", source.string(), why));
    if (run.target_faults++ == 0)
        run.target_fault = why;
}

// Notes the target's stamp once it holds noted's bytes under its name.
void note_as_placed(CopyRun& run, const fs::path& real_target, CopiedFile noted) {
    // noted comes by value because the target's inode and change time are filled in here. They are
    // recorded only if the file at the target has the noted size and time; a file altered in
    // between, or one whose time could not be set, gets no stamp, so it is not vouched for.
    const auto there = stamp_of(real_target, false);
    if (!there || there->size != noted.state.size || there->mtime_ns != noted.state.mtime_ns)
        return;
    noted.target_ino = there->ino;
    noted.target_ctime_ns = there->ctime_ns;
    run.record.note(real_target, noted);
}

// The source's copy at real_target as the record noted it, when neither file has been
// written since: nothing needs reading, nor writing.
bool unchanged_copy(CopyRun& run, const fs::path& source, const fs::path& real_target,
                    const std::optional<FileStamp>& target_now) {
    // Without a stamp of the target there is nothing to compare, so the copy takes the full way.
    if (!target_now)
        return false;
    // places.real may hand back the stamp along with the path; stamp_of is the fallback when it
    // does not.
    std::optional<FileStamp> source_now;
    const auto real_source = run.places.real(source, &source_now);
    if (!real_source)
        return false;
    // A source reached through a link is stamped where the link leads.
    if (!source_now)
        source_now = stamp_of(*real_source, true);
    // Both stamps must match the record, and the record must name this same source for this
    // target. A file copied there from another source is therefore not taken as unchanged.
    return source_now &&
           run.record.unchanged(real_target, run.record.source_text_of_real(*real_source),
                                *source_now, *target_now);
}

// The source's text as the record notes it.
std::string noted_source(CopyRun& run, const fs::path& source) {
    // The resolved path is preferred, so one source reached by two routes is noted alike; the path
    // as given serves when it cannot be resolved.
    const auto real = run.places.real(source);
    return real ? run.record.source_text_of_real(*real) : run.record.source_text(source);
}

// A target whose folder takes no file may hold the source's bytes already: then only its
// time is carried over, as for any copy that finds them there.
bool holds_source_already(CopyRun& run, const fs::path& source, const fs::path& real_target) {
    // Goes from cheap to dear: stamps and sizes first, hashes only when the sizes agree. A 5 MB
    // source against a 6 MB target is settled without reading either file.
    const auto target_now = stamp_of(real_target, false);
    const auto source_now = stamp_of(source, true);
    if (!target_now || !source_now || target_now->size != source_now->size)
        return false;
    const auto incoming = read_file_state(source, true);
    const auto now = read_file_state(real_target, false);
    if (!incoming || !now || incoming->sha256 != now->sha256)
        return false;
    (void)keep_time_of(real_target, *incoming);
    CopiedFile noted{noted_source(run, source), *incoming};
    // These come from the stamp taken before the source was read. If the source is written during
    // or after the read, its change time no longer matches the one noted, and the next run does
    // not pass it as unchanged.
    noted.source_ino = source_now->ino;
    noted.source_ctime_ns = source_now->ctime_ns;
    note_as_placed(run, real_target, std::move(noted));
    return true;
}

}  // namespace

// Members are built in the order the struct declares them, and this list relies on it: the lock is
// held before places and record exist, real_root comes from places, and record is given both
// real_root and lock.alone().
CopyRun::CopyRun(const fs::path& order_folder, const OrderPlace& place, std::uint64_t listed,
                 const OpSender& sender)
    : in_place(place),
      lock(order_folder, true),
      places(order_folder),
      real_root(places.root()),
      record(real_root, record_limit(listed), lock.alone()) {
    // The lock is shared only after the record has been read, since lock.alone() decided above
    // whether the record might be compacted.
    lock.share();
    if (!record.notice().empty())
        sender.log(record.notice());
}

// Once moved holds a refusal the folder is not looked at again, so a run that has stopped stays
// stopped even if the folder comes back.
bool CopyRun::order_moved() {
    if (!moved)
        moved = in_place.moved(true);
    return moved.has_value();
}

bool ended_as_moved(CopyRun& run, const OpSender& sender) {
    if (!run.order_moved())
        return false;
    sender.done_err(*run.moved);
    return true;
}

// One written file is enough for no error, and so is a run whose failures were all on the source
// side. With written = 0 and three target faults, the text gives the first reason and the number
// 3.
std::optional<std::string> nothing_written_error(const CopyRun& run, std::uint64_t written,
                                                 const std::string& counts_line) {
    if (written > 0 || run.target_faults == 0)
        return std::nullopt;
    return fmt::format(
        "Ничего не скопировано: {} (не записано файлов — {}). {}\nПроверьте, что папка заказа "
        "доступна для записи: права на неё и диск не только для чтения.",
        run.target_fault, run.target_faults, counts_line);
}

// Each source passes the checks in a fixed order: unchanged by its stamps, order still there,
// frame of album/jpg, staging, file in the way, placing. A failed source is skipped and the next
// one tried; only a vanished order ends the loop, and the counts so far are still returned.
SourceCopies copy_sources(const std::vector<fs::path>& sources, const fs::path& destination,
                          const OpSender& sender, CopyRun& run, bool count_files) {
    SourceCopies done;
    for (const auto& source : sources) {
        const fs::path target = copy_target_path(source, destination);
        std::optional<FileStamp> target_now;
        // A failure here is not logged yet: if the order has gone, the loop must end quietly
        // instead of blaming this file.
        auto real = run.places.write_target(target, &target_now);
        // What this run wrote itself is its own, whatever the source now.
        const bool repeat = real && run.written.count(real->lexically_normal()) > 0;
        if (real && !repeat && unchanged_copy(run, source, *real, target_now)) {
            // The joined path and the real one differ when a link lies on the way, so the listing
            // is told of both.
            run.listing.note_written(target);
            run.listing.note_written(*real);
            run.written.insert(real->lexically_normal());
            // An unchanged copy counts as copied, so repeating a finished list gives the same
            // totals as the first run.
            ++done.copied;
            continue;
        }
        // Everything past here may write: nothing goes into an order that is gone.
        if (run.order_moved())
            break;
        // Keep counts the frame as kept, Skip counts nothing, and Replace later bypasses
        // before_overwrite. A target that could not be resolved is not asked about and falls
        // through to the log line below.
        const FrameCopy standing =
            real ? before_frame_copy(run.frames, source, *real, sender) : FrameCopy::Write;
        if (standing == FrameCopy::Keep) {
            run.written.insert(real->lexically_normal());
            ++done.kept;
            continue;
        }
        if (standing == FrameCopy::Skip) {
            continue;
        }
        if (!real) {
            sender.log(
                fmt::format("Ошибка копирования {}: {}", source.string(), real.error().full()));
            continue;
        }
        // The bytes are staged first and take the target's name only in place(), so until then the
        // file standing there is untouched. The error's at_target tells which side failed.
        auto staged = StagedCopy::stage(source, *real);
        if (!staged) {
            if (!staged.error().at_target) {
                sender.log(fmt::format("Ошибка копирования {}: {}", source.string(),
                                       source_fault_text(staged.error().err)));
            } else if (holds_source_already(run, source, *real)) {
                run.written.insert(real->lexically_normal());
                ++done.copied;
            } else if (run.order_moved()) {
                break;  // not the target's fault: the order is gone
            } else {
                note_target_fault(run, source, target_fault_text(run, *real, staged.error().err),
                                  sender);
            }
            continue;
        }
        CopiedFile noted = staged->copied();
        noted.source = noted_source(run, source);
        Standing before = Standing::Clear;
        // A target this run has written is not examined again. When two entries name x.jpg, the
        // second replaces the first's copy directly; otherwise that fresh copy would be treated as
        // an older file to preserve.
        if (!repeat && standing != FrameCopy::Replace) {
            static const std::vector<fs::path> NONE;
            // Filled once, at the first copy that gets this far. The function is cleared after it
            // returns, as a second call would append every source again.
            if (run.list_sources) {
                run.list_sources();
                run.list_sources = nullptr;
            }
            // The lookup key is the joined path in lexically normal form, exactly as list_sources
            // builds it; the real path would miss when links are involved.
            const auto others = run.sources_of.find(target.lexically_normal());
            before = before_overwrite(run.record, run.real_root, *real, noted.state,
                                      source.string(), sender, &source,
                                      others != run.sources_of.end() ? others->second : NONE);
            // The file in the way could not be moved aside, so it is left in place. This counts
            // neither as copied nor as a target fault.
            if (before == Standing::Failed) {
                continue;
            }
            if (before == Standing::EditAside) {
                ++run.edits;
            }
            if (before == Standing::EarlierAside) {
                ++run.earlier;
            }
        }
        if (before == Standing::Same) {
            // The very bytes already there are not written again; only their time is the
            // source's, and the record notes the file that stays.
            (void)keep_time_of(*real, noted.state);
            note_as_placed(run, *real, noted);
        } else {
            // Noted before the file gets its name. If the run were cut off between the two steps
            // the other way round, the next run would find a file the record does not know and
            // could take it for a studio edit.
            run.record.note(*real, noted);
            if (const auto fault = staged->place()) {
                if (run.order_moved())
                    break;
                note_target_fault(run, source, target_fault_text(run, *real, fault->err), sender);
                continue;
            }
            // Named now, the file's change time is known: with it the next run can tell,
            // without reading, that nothing has written it since.
            note_as_placed(run, *real, noted);
        }
        run.listing.note_written(target);
        run.listing.note_written(*real);
        run.written.insert(real->lexically_normal());
        // With count_files, two sources copied to one x.jpg give a count of 1 and a log line;
        // without it they count 2.
        if (repeat && count_files) {
            sender.log(fmt::format("Раскладка называет {} повторно: файл заменён копией {}.",
                                   target.string(), source.string()));
            continue;
        }
        ++done.copied;
    }
    return done;
}

CopyCounts copy_listed_files(const fs::path& order_folder, const nlohmann::json& list,
                             const EntryBaseOf& base_of, std::uint64_t progress_every,
                             const OpSender& sender, CopyRun& run, RepeatedTarget repeated,
                             std::vector<fs::path>* unwritten, std::vector<fs::path>* missing) {
    const std::uint64_t n = list.size();
    sender.progress(0, n);
    // Only stored here; copy_sources calls it when first needed. It finds sources as the main loop
    // does, but logs nothing and counts nothing.
    run.list_sources = [&run, &list, &base_of, &order_folder] {
        for (const auto& item : list) {
            const std::string* src = nonempty_text_member(item, "src");
            const std::string* dst = nonempty_text_member(item, "dst");
            const EntryBase base =
                src != nullptr && dst != nullptr ? base_of(item, *src) : EntryBase{};
            const auto source = base.folder && base.skip_line.empty()
                                    ? join_server_path(*base.folder, *src)
                                    : std::nullopt;
            // Joined without place_destination, so looking ahead through the list makes no
            // folders.
            const auto destination = source ? join_server_path(order_folder, *dst) : std::nullopt;
            if (!destination)
                continue;
            for (const auto& one : run.listing.expand(*source))
                run.sources_of[copy_target_path(one, *destination).lexically_normal()].push_back(
                    one);
        }
    };
    CopyCounts counts;
    std::uint64_t i = 0;
    for (const auto& item : list) {
        // Reads the stored refusal instead of looking at the disk for each entry; copy_sources
        // sets it through order_moved.
        if (run.moved)
            break;
        ++i;
        const std::string* src = nonempty_text_member(item, "src");
        const std::string* dst = nonempty_text_member(item, "dst");
        if (src == nullptr || dst == nullptr) {
            continue;
        }
        // A destination outside the order folder goes into neither list. One without a source goes
        // into both, and missing takes its copy before the path is moved into unwritten.
        auto note_unwritten = [&](bool no_source = false) {
            auto joined = join_server_path(order_folder, *dst);
            if (!joined)
                return;
            if (no_source && missing != nullptr)
                missing->push_back(*joined);
            if (unwritten != nullptr)
                unwritten->push_back(std::move(*joined));
        };
        const EntryBase base = base_of(item, *src);
        if (!base.skip_line.empty()) {
            ++counts.missing;
            note_unwritten(true);
            sender.log(base.skip_line);
            continue;
        }
        // A missing base folder, a src leading out of it and a glob with no match all end in the
        // same branch below; without a joined path the log shows src as the list gave it.
        const auto source = base.folder ? join_server_path(*base.folder, *src) : std::nullopt;
        const auto sources = source ? run.listing.expand(*source) : std::vector<fs::path>{};
        if (sources.empty()) {
            ++counts.missing;
            note_unwritten(true);
            sender.log(fmt::format("Нет файла-источника (пропускаем): {}",
                                   source ? source->string() : *src));
            continue;
        }
        // Done only after sources were found, so an entry with nothing to copy leaves no empty
        // folders behind.
        const auto destination = place_destination(run, order_folder, *dst);
        if (!destination) {
            note_unwritten();
            log_refused_destination(sender, source->string(), destination.error());
        } else {
            const SourceCopies done = copy_sources(sources, *destination, sender, run,
                                                   repeated == RepeatedTarget::FilesWritten);
            counts.copied += done.copied;
            counts.kept += done.kept;
            if (done.copied + done.kept == 0)
                note_unwritten();
        }
        // For entries that get here, n = 25 and progress_every = 10 report at 10, 20 and 25.
        // progress_every must not be 0, as it is a divisor.
        if (i == n || i % progress_every == 0) {
            sender.progress(i, n);
        }
    }
    // The function holds references to this call's parameters, while run outlives the call, so it
    // must not stay behind when no copy has used it.
    run.list_sources = nullptr;
    return counts;
}

// Uses the run's own places, so folders already made in this run are known to it; the overload
// below serves steps without a run.
void create_album_raw_folders(CopyRun& run, const fs::path& order_folder) {
    run.places.make_dirs(order_folder / "album" / "cr3");
    run.places.make_dirs(order_folder / "album" / "jpg");
}

void create_album_raw_folders(const fs::path& order_folder) {
    create_dirs_inside(order_folder, order_folder / "album" / "cr3");
    create_dirs_inside(order_folder, order_folder / "album" / "jpg");
}

}  // namespace kev::ops::files
