#include "ops/files/copy_steps.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include "ops/files/copy_helpers.h"
#include "ops/files/earlier_copies.h"
#include "ops/files/local_files.h"
#include "ops/files/processed_frames.h"
#include "ops/files/service_lists.h"
#include "ops/files/studio_edits.h"

namespace kev::ops::files {

namespace fs = std::filesystem;

Result<fs::path, std::string> place_destination(const fs::path& order_folder,
                                                const std::string& dst) {
    auto destination = join_server_path(order_folder, dst);
    if (!destination)
        return fail(fmt::format("путь назначения вне папки заказа ({})", dst));
    // Checked before any folder is made for it: a copy list never adds to the shoot either.
    std::error_code ec;
    const fs::path real_root = fs::weakly_canonical(fs::absolute(order_folder, ec), ec);
    const fs::path real = fs::weakly_canonical(fs::absolute(*destination, ec), ec);
    if (!ec) {
        if (auto refusal = protected_target(real_root, real))
            return fail(std::move(*refusal));
    }
    create_dirs_inside(order_folder, destination->parent_path());
    return *destination;
}

void log_refused_destination(const OpSender& sender, const std::string& source,
                             const std::string& why) {
    sender.log(fmt::format("Ошибка копирования {}: {}", source, why));
}

namespace {

Status keep_time_of(const fs::path& target, const FileState& source) {
    struct stat st {};
    if (::lstat(target.c_str(), &st) == 0 &&
        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec !=
            source.mtime_ns) {
        const struct timespec times[2] = {{0, UTIME_OMIT},
                                          {static_cast<time_t>(source.mtime_ns / 1'000'000'000),
                                           static_cast<long>(source.mtime_ns % 1'000'000'000)}};
        // Best effort, as for a copy: the bytes are the source's either way.
        (void)::utimensat(AT_FDCWD, target.c_str(), times, AT_SYMLINK_NOFOLLOW);
    }
    return ok_status();
}

fs::path real_root_of(const fs::path& order_folder) {
    std::error_code ec;
    fs::path real = fs::weakly_canonical(fs::absolute(order_folder, ec), ec);
    return ec ? order_folder : real;
}

}  // namespace

CopyRun::CopyRun(const fs::path& order_folder)
    : lock(order_folder), real_root(real_root_of(order_folder)), record(real_root) {}

SourceCopies copy_sources(const fs::path& order_folder, const std::vector<fs::path>& sources,
                          const fs::path& destination, const OpSender& sender, CopyRun& run,
                          bool count_files) {
    SourceCopies done;
    for (const auto& source : sources) {
        const fs::path target = copy_target_path(source, destination);
        auto real = write_target_inside(order_folder, target);
        const FrameCopy standing =
            real ? before_frame_copy(order_folder, run.record, source, *real, sender)
                 : FrameCopy::Write;
        if (standing == FrameCopy::Keep) {
            run.written.insert(real->lexically_normal());
            ++done.kept;
            continue;
        }
        if (standing == FrameCopy::Skip) {
            continue;
        }
        const auto incoming = real ? read_file_state(source, true) : std::nullopt;
        // What this run wrote itself is its own, whatever the source now.
        const bool repeat = real && run.written.count(real->lexically_normal()) > 0;
        Standing before = Standing::Clear;
        if (incoming && !repeat && standing != FrameCopy::Replace) {
            static const std::vector<fs::path> NONE;
            const auto others = run.sources_of.find(target.lexically_normal());
            before = before_overwrite(run.record, run.real_root, *real, *incoming, source.string(),
                                      sender, &source,
                                      others != run.sources_of.end() ? others->second : NONE);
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
        if (incoming) {
            run.record.note(*real, {run.record.source_text(source), *incoming});
        }
        // The very bytes already there are not written again; only their time is the source's.
        Status copy = before == Standing::Same ? keep_time_of(*real, *incoming)
                      : real                   ? copy_file_keep_mtime(source, *real)
                                               : Status(real.error());
        if (!copy) {
            sender.log(
                fmt::format("Ошибка копирования {}: {}", source.string(), copy.error().full()));
            continue;
        }
        run.listing.note_written(target);
        run.listing.note_written(*real);
        run.written.insert(real->lexically_normal());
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
    for (const auto& item : list) {
        const std::string* src = nonempty_text_member(item, "src");
        const std::string* dst = nonempty_text_member(item, "dst");
        const EntryBase base = src != nullptr && dst != nullptr ? base_of(item, *src) : EntryBase{};
        const auto source = base.folder && base.skip_line.empty()
                                ? join_server_path(*base.folder, *src)
                                : std::nullopt;
        const auto destination = source ? join_server_path(order_folder, *dst) : std::nullopt;
        if (!destination)
            continue;
        for (const auto& one : run.listing.expand(*source))
            run.sources_of[copy_target_path(one, *destination).lexically_normal()].push_back(one);
    }
    CopyCounts counts;
    std::uint64_t i = 0;
    for (const auto& item : list) {
        ++i;
        const std::string* src = nonempty_text_member(item, "src");
        const std::string* dst = nonempty_text_member(item, "dst");
        if (src == nullptr || dst == nullptr) {
            continue;
        }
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
        const auto source = base.folder ? join_server_path(*base.folder, *src) : std::nullopt;
        const auto sources = source ? run.listing.expand(*source) : std::vector<fs::path>{};
        if (sources.empty()) {
            ++counts.missing;
            note_unwritten(true);
            sender.log(fmt::format("Нет файла-источника (пропускаем): {}",
                                   source ? source->string() : *src));
            continue;
        }
        const auto destination = place_destination(order_folder, *dst);
        if (!destination) {
            note_unwritten();
            log_refused_destination(sender, source->string(), destination.error());
        } else {
            const SourceCopies done = copy_sources(order_folder, sources, *destination, sender, run,
                                                   repeated == RepeatedTarget::FilesWritten);
            counts.copied += done.copied;
            counts.kept += done.kept;
            if (done.copied + done.kept == 0)
                note_unwritten();
        }
        if (i == n || i % progress_every == 0) {
            sender.progress(i, n);
        }
    }
    return counts;
}

void create_album_raw_folders(const fs::path& order_folder) {
    create_dirs_inside(order_folder, order_folder / "album" / "cr3");
    create_dirs_inside(order_folder, order_folder / "album" / "jpg");
}

}  // namespace kev::ops::files
