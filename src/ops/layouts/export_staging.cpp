#include "ops/layouts/export_staging.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "ops/layouts/export_record.h"
#include "ops/layouts/page_stamps.h"
#include "ops/layouts/payload.h"
#include "util/file_io.h"
#include "util/real_folder.h"

namespace kev::ops::layouts {

namespace fs = std::filesystem;

namespace {

// Written once Scribus finished: the staging pages are complete, listed one per line.
constexpr const char* READY_FILE = ".ready";

bool is_staging_name(const std::string& name) {
    return name.starts_with(EXPORT_STAGING_PREFIX);
}

// The files below root, not following links, as paths relative to root. Only the names are
// taken apart: resolving a link here would name what it leads to.
std::vector<fs::path> files_below(const fs::path& root) {
    std::vector<fs::path> out;
    std::error_code ec;
    fs::recursive_directory_iterator it(root, fs::directory_options::none, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code sec;
        if (!fs::is_directory(it->symlink_status(sec)))
            out.push_back(it->path().lexically_relative(root));
    }
    return out;
}

std::string list_text(const std::vector<fs::path>& files) {
    std::string out;
    for (const auto& f : files)
        out += f.string() + '\n';
    return out;
}

std::vector<fs::path> listed(const std::string& text) {
    std::vector<fs::path> out;
    std::size_t from = 0;
    for (std::size_t nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', from)) {
        if (nl > from)
            out.emplace_back(text.substr(from, nl - from));
        from = nl + 1;
    }
    return out;
}

// The names of a stopped export's list that it can have written itself: relative, without "."
// or "..", and lying in its own to_print through real folders only, never through a link that
// would lead out of it. Nothing when its to_print is no real folder or a name is none of these:
// such a list is not the export's, and nothing of it is taken.
std::optional<std::vector<fs::path>> own_listed(const fs::path& staging,
                                                const std::vector<fs::path>& names) {
    const fs::path from = staging / "to_print";
    if (!fileio::is_real_folder(from))
        return std::nullopt;
    for (const auto& rel : names) {
        if (rel.empty() || rel.is_absolute() || rel.has_root_name())
            return std::nullopt;
        fs::path at = from;
        for (const auto& part : rel) {
            if (part == "." || part == ".." || part.empty())
                return std::nullopt;
            if (at != from && !fileio::is_real_folder(at))
                return std::nullopt;  // a link, or a file, on the way
            at /= part;
        }
        // A page not there was moved already; one that is there is a file of the export's.
        std::error_code ec;
        const auto leaf = fs::symlink_status(at, ec);
        if (fs::exists(leaf) && !fs::is_regular_file(leaf))
            return std::nullopt;
    }
    return names;
}

// The folders a page's move would write into, checked before anything moves: each one that
// exists must be a real folder, never a link that would lead the page elsewhere.
Result<bool, std::string> check_targets(const fs::path& to_print,
                                        const std::vector<fs::path>& files) {
    if (auto bad = fileio::not_a_real_folder(to_print.parent_path(), to_print))
        return fail("Страницы не перенесены: " + *bad + ".");
    for (const auto& rel : files) {
        if (auto bad = fileio::not_a_real_folder(to_print, to_print / rel.parent_path()))
            return fail("Страницы не перенесены: " + *bad + ".");
    }
    return true;
}

// The move itself, which a later run repeats where a stopped one left it: a page already
// moved is simply no longer in the staging folder.
Result<std::uint64_t, std::string> move_pages(const fs::path& album, const fs::path& staging,
                                              const std::vector<fs::path>& files) {
    const fs::path to_print = album / "to_print";
    const fs::path from = staging / "to_print";
    auto targets = check_targets(to_print, files);
    if (!targets)
        return fail(targets.error());
    const std::set<fs::path> fresh(files.begin(), files.end());
    // The old pages as they were before the move; each is gone after it, replaced or deleted.
    // A link among them goes itself, whatever it leads to.
    std::uint64_t old_gone = 0;
    std::set<fs::path> old;
    if (fileio::is_real_folder(to_print)) {
        for (const auto& page : collect_files_with_ext(to_print, {"jpg", "jpeg"}))
            old.insert(page.lexically_relative(to_print));
    }
    // The record of the old pages goes before any page moves: until the new one is in place,
    // no layout counts as exported.
    {
        std::error_code ec;
        fs::remove(to_print / EXPORT_RECORD_NAME, ec);
    }
    for (const auto& rel : files) {
        std::error_code ec;
        if (rel == EXPORT_RECORD_NAME)
            continue;
        const fs::path src = from / rel;
        if (!fs::exists(fs::symlink_status(src, ec)))
            continue;
        const fs::path target = to_print / rel;
        // Below the album folder only (a failure shows at the rename): in an order renamed
        // meanwhile no folder comes back at the old path.
        (void)fileio::make_dirs_below(album, target.parent_path());
        fs::rename(src, target, ec);
        if (ec) {
            return fail(fmt::format("Не удалось перенести страницу в {}: {}", target.string(),
                                    fileio::os_error_text(ec)));
        }
        if (old.count(rel))
            ++old_gone;
    }
    for (const auto& rel : old) {
        std::error_code ec;
        if (!fresh.count(rel) && fs::remove(to_print / rel, ec))
            ++old_gone;
    }
    std::error_code ec;
    if (fs::exists(fs::symlink_status(from / EXPORT_RECORD_NAME, ec))) {
        // Each page is stamped where it now lies (a move changes its change time), so the kit
        // and the upload need not decode again the pages no one touched since. A record that
        // does not read goes as it is, without them.
        if (auto record = fileio::read_file(from / EXPORT_RECORD_NAME)) {
            const std::string text =
                record_with_pages(*record, to_print, whole_page_stamps(to_print, files, staging));
            if (auto written = fileio::write_file_atomic(to_print / EXPORT_RECORD_NAME, text);
                !written) {
                return fail(fmt::format("Не удалось записать список макетов экспорта в {}: {}",
                                        to_print.string(), written.error().full()));
            }
        } else {
            fs::rename(from / EXPORT_RECORD_NAME, to_print / EXPORT_RECORD_NAME, ec);
            if (ec) {
                return fail(fmt::format("Не удалось записать список макетов экспорта в {}: {}",
                                        to_print.string(), fileio::os_error_text(ec)));
            }
        }
    }
    fs::remove_all(staging, ec);
    return old_gone;
}

std::string unique_suffix() {
    static std::atomic<unsigned> counter{0};
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    return fmt::format("{}-{:x}-{}", ::getpid(), now, counter.fetch_add(1));
}

}  // namespace

Result<fs::path, std::string> make_export_staging(const fs::path& album) {
    const fs::path staging = album / (EXPORT_STAGING_PREFIX + unique_suffix());
    std::error_code ec;
    if (!fs::create_directory(staging, ec) || !fs::create_directory(staging / "to_print", ec)) {
        return fail(fmt::format("Не удалось создать папку для экспорта {}: {}", staging.string(),
                                fileio::os_error_text(ec)));
    }
    // The script finds the album's folders where it expects them; the layouts are read
    // through the link, and a relative picture name in them still leads to the real album.
    auto entries = fileio::sorted_entries(album);
    if (entries) {
        for (const auto& e : *entries) {
            const std::string name = e.filename().string();
            // Hidden entries (other runs' folders among them) and the script's name stay out.
            if (name == "to_print" || name.starts_with('.') || name == "scribus_export.py")
                continue;
            std::error_code lec;
            fs::create_symlink(e, staging / name, lec);
        }
    }
    return staging;
}

Result<std::uint64_t, std::string> commit_export(const fs::path& album, const fs::path& staging,
                                                 const std::string& record) {
    auto files = files_below(staging / "to_print");
    std::erase(files, fs::path(EXPORT_RECORD_NAME));  // the script's own is not the record
    auto targets = check_targets(album / "to_print", files);
    if (!targets)
        return fail(targets.error());
    if (auto written = fileio::write_file_atomic(staging / "to_print" / EXPORT_RECORD_NAME, record);
        !written) {
        return fail(
            fmt::format("Не удалось записать список макетов экспорта: {}", written.error().full()));
    }
    if (auto written = fileio::write_file_atomic(staging / READY_FILE, list_text(files));
        !written) {
        return fail(
            fmt::format("Не удалось записать список страниц экспорта: {}", written.error().full()));
    }
    return move_pages(album, staging, files);
}

bool export_move_begun(const fs::path& staging) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(staging / READY_FILE, ec));
}

void settle_stopped_export(const fs::path& album, const OpSender& sender) {
    auto entries = fileio::sorted_entries(album);
    if (!entries)
        return;
    for (const auto& staging : *entries) {
        if (!is_staging_name(staging.filename().string()) || !fileio::is_real_folder(staging))
            continue;
        auto ready = fileio::read_file(staging / READY_FILE);
        const auto names = ready ? own_listed(staging, listed(*ready)) : std::nullopt;
        if (ready && !names) {
            sender.log(fmt::format(
                "Папка прерванного экспорта JPG {} ведёт за свои пределы (ссылка или чужие имена "
                "в списке страниц): она удалена, в album\\to_print ничего не изменено.",
                staging.string()));
            std::error_code ec;
            fs::remove_all(staging, ec);
            continue;
        }
        if (names) {
            auto moved = move_pages(album, staging, *names);
            if (moved) {
                sender.log(
                    "Прошлый экспорт JPG был прерван, когда Scribus уже сделал все страницы: "
                    "они перенесены в album\\to_print.");
                continue;
            }
            // Kept for the next run: its pages are complete and part of them moved already.
            sender.log(moved.error());
            continue;
        }
        {
            sender.log(
                "Прошлый экспорт JPG был прерван до конца: его страницы отброшены, в "
                "album\\to_print остались прежние.");
        }
        std::error_code ec;
        fs::remove_all(staging, ec);
    }
}

}  // namespace kev::ops::layouts
