#include "ops/photos/prepare_photos.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <unistd.h>

#include "ops/engine/order_folder.h"
#include "ops/photos/convert_photo.h"
#include "ops/photos/parallel_for.h"
#include "ops/photos/photos_lock.h"
#include "ops/photos/scratch_space.h"
#include "util/file_io.h"
#include "util/real_folder.h"
#include "util/text.h"

namespace kev::ops::photos {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view RAW_EXTENSIONS[] = {"cr3", "cr2", "nef", "arw", "dng",
                                               "rw2", "orf", "raf", "3fr", "sr2"};
constexpr std::string_view JPG_EXTENSIONS[] = {"jpg", "jpeg", "png"};

struct NameParts {
    std::string stem;
    std::string ext;  // lower-cased; empty when the name has none
};

NameParts split_name(const fs::path& p) {
    const std::string name = path_text(p.filename());
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return {name, {}};
    std::string ext = name.substr(dot + 1);
    for (char& c : ext) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return {name.substr(0, dot), ext};
}

template <std::size_t N>
bool has_extension(const fs::path& p, const std::string_view (&list)[N]) {
    const std::string ext = split_name(p).ext;
    return std::find(std::begin(list), std::end(list), ext) != std::end(list);
}

bool is_dir(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

bool is_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

// A run that was killed leaves its half-written WebP files under temporary names; only names
// of that form that are plain files are removed, nothing of the user's.
void remove_leftover_temporaries(const fs::path& dir) {
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        if (fileio::is_temporary_name(it->path().filename().native()) &&
            it->symlink_status(type_ec).type() == fs::file_type::regular) {
            std::error_code remove_ec;
            fs::remove(it->path(), remove_ec);
        }
    }
}

bool exists_any(const fs::path& p) {
    std::error_code ec;
    const auto st = fs::symlink_status(p, ec);
    return !ec && st.type() != fs::file_type::not_found;
}

template <std::size_t N>
std::vector<fs::path> files_with(const fs::path& dir, const std::string_view (&list)[N]) {
    std::vector<fs::path> out;
    const auto entries = fileio::sorted_entries(dir);
    if (!entries)
        return out;
    for (const auto& e : *entries) {
        if (is_file(e) && has_extension(e, list))
            out.push_back(e);
    }
    return out;
}

// The folder with its missing parents below the order folder, never the order folder itself
// (one renamed meanwhile would come back empty at its old path), and one that files can be
// written to (an order folder on a read-only disk may hold it from before); the error names it
// with the system's cause.
Result<void, std::string> make_output_folder(const fs::path& order_folder, const fs::path& dir) {
    if (const std::error_code ec = fileio::make_dirs_below(order_folder, dir)) {
        return fail(fmt::format("Не удалось создать папку {}: {}", path_text(dir),
                                fileio::os_error_text(ec)));
    }
    if (::access(dir.c_str(), W_OK) != 0) {
        return fail(fmt::format("Нельзя записать в папку {}: {}", path_text(dir),
                                fileio::os_error_text(errno)));
    }
    return {};
}

struct SourceFolder {
    fs::path shoot;
    fs::path folder;
    std::size_t files = 0;
};

// The shoots of the order: the folders of capturedphotos that hold cr3, in name order.
std::vector<fs::path> list_shoots(const fs::path& captured) {
    std::vector<fs::path> shoots;
    if (const auto entries = fileio::sorted_entries(captured)) {
        for (const auto& e : *entries) {
            if (is_dir(e) && is_dir(e / "cr3"))
                shoots.push_back(e);
        }
    }
    return shoots;
}

// The first sub-folder of the shoot beside cr3 that holds jpg/jpeg/png files; none when there
// is no such folder.
std::optional<fs::path> jpg_folder_of(const fs::path& shoot) {
    const auto entries = fileio::sorted_entries(shoot);
    if (!entries)
        return std::nullopt;
    for (const auto& e : *entries) {
        if (!is_dir(e) || e.filename() == "cr3")
            continue;
        const auto inner = fileio::sorted_entries(e);
        if (inner && std::any_of(inner->begin(), inner->end(),
                                 [](const auto& f) { return has_extension(f, JPG_EXTENSIONS); }))
            return e;
    }
    return std::nullopt;
}

// What the run converts: the source folder of each shoot with its files, and the output
// folders that could not be made, each with its cause.
struct Sources {
    std::vector<fs::path> files;
    std::vector<SourceFolder> folders;
    std::vector<std::string> unmade;
};

// Finds each shoot's source photos and readies its output folders; a shoot without a JPG folder
// is logged and skipped.
Sources gather_sources(const fs::path& order_folder, const std::vector<fs::path>& shoots, bool raw,
                       const OpSender& sender) {
    Sources out;
    for (const fs::path& shoot : shoots) {
        std::optional<fs::path> folder = raw ? std::optional(shoot / "cr3") : jpg_folder_of(shoot);
        if (!folder) {
            sender.log(fmt::format("В {} нет соседней с cr3 папки с jpg/jpeg/png — пропущен",
                                   path_text(shoot)));
            continue;
        }
        const std::vector<fs::path> files =
            raw ? files_with(*folder, RAW_EXTENSIONS) : files_with(*folder, JPG_EXTENSIONS);
        if (files.empty())
            continue;
        // Without its output folder no photo of the shoot could be written: the folder is
        // named once with the cause, rather than every photo failing as if it were missing.
        if (auto made = make_output_folder(order_folder, shoot / "to_site" / "photos"); !made) {
            out.unmade.push_back(std::move(made.error()));
            continue;
        }
        (void)fileio::make_dirs_below(order_folder, shoot / "to_site" / "photos.hide");
        remove_leftover_temporaries(shoot / "to_site" / "photos");
        out.folders.push_back({shoot, *folder, files.size()});
        out.files.insert(out.files.end(), files.begin(), files.end());
    }
    return out;
}

// The conversions to make: one per WebP that neither photos nor photos.hide holds yet. Sources
// of one shoot that share a stem would write one file; the first in path order is converted,
// the others are reported and left alone.
std::vector<PrepJob> plan_jobs(const std::vector<fs::path>& sources, std::uint64_t& already,
                               const OpSender& sender) {
    std::vector<PrepJob> jobs;
    std::map<fs::path, fs::path> claimed;
    for (const fs::path& src : sources) {
        const fs::path shoot = src.parent_path().parent_path();
        const std::string file = split_name(src).stem + ".webp";
        const fs::path out = shoot / "to_site" / "photos" / file;
        if (const auto it = claimed.find(out); it != claimed.end()) {
            sender.log(fmt::format("Пропущен {}: webp с тем же именем уже делается из {}",
                                   path_text(src.filename()), path_text(it->second.filename())));
            continue;
        }
        claimed.emplace(out, src);
        if (exists_any(out) || exists_any(shoot / "to_site" / "photos.hide" / file)) {
            ++already;
            continue;
        }
        jobs.push_back({src, out});
    }
    return jobs;
}

// The largest files go first, so that the batch does not end with one worker still busy on a
// large photo while the others idle.
std::vector<std::size_t> largest_first(const std::vector<PrepJob>& jobs) {
    std::vector<std::size_t> order(jobs.size());
    std::vector<std::uintmax_t> sizes(jobs.size());
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        order[i] = i;
        std::error_code ec;
        const auto n = fs::file_size(jobs[i].source, ec);
        sizes[i] = ec ? 0 : n;
    }
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return sizes[a] > sizes[b]; });
    return order;
}

// What the pool's conversions give: each job's failure text, in job order, and whether the
// order folder went away meanwhile.
struct Converted {
    std::vector<std::optional<std::string>> failures;
    std::uint64_t written = 0;
    std::optional<std::string> moved;
};

// Converts the jobs on the pool, a Progress after each. Once the order folder is gone no job
// starts, and a job that fails while it is gone failed for that alone: it is not counted.
Converted convert_all(const std::vector<PrepJob>& jobs, const OrderPlace& place,
                      const PrepareHooks& hooks, const OpSender& sender) {
    const char* env = std::getenv("KEVROLIN_PREP_THREADS");
    const std::uint64_t threads =
        prep_thread_count(env ? std::optional<std::string_view>(env) : std::nullopt, jobs.size());
    std::vector<std::optional<std::string>> failures(jobs.size());
    std::atomic<bool> gone{false};
    std::atomic<std::uint64_t> written{0};
    std::mutex send_lock;
    std::uint64_t done = 0;
    const std::uint64_t count = jobs.size();
    const std::vector<std::size_t> order = largest_first(jobs);
    // One worker's large photo may wait for the temporary space another one frees.
    ScratchSpace scratch;
    parallel_for(static_cast<std::size_t>(threads), jobs.size(), [&](std::size_t k) {
        const std::size_t i = order[k];
        if (gone.load() || place.moved(true)) {
            gone.store(true);
            return;
        }
        if (hooks.before_conversion)
            hooks.before_conversion(jobs[i]);
        Status st = convert_photo(jobs[i], &scratch);
        if (st) {
            written.fetch_add(1);
        } else if (place.moved(true)) {
            gone.store(true);
            return;
        } else {
            failures[i] = st.error().top();
        }
        std::lock_guard lock(send_lock);
        ++done;
        if (done % PREP_PROGRESS_EVERY == 0 || done == count)
            sender.progress(done, count);
    });
    // The pool's own threads have ended; the calling thread was one of the workers.
    release_conversion_memory();
    Converted out{std::move(failures), written.load(), std::nullopt};
    if (gone.load())
        out.moved = place.moved(out.written > 0);
    return out;
}

}  // namespace

std::optional<std::uint64_t> parse_prep_threads(std::string_view text) {
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    std::uint64_t v = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
        if (v > (UINT64_MAX - d) / 10)
            return std::nullopt;
        v = v * 10 + d;
    }
    if (v == 0)
        return std::nullopt;
    return v;
}

std::uint64_t prep_thread_count(std::optional<std::string_view> env, std::uint64_t jobs) {
    std::optional<std::uint64_t> n;
    if (env)
        n = parse_prep_threads(*env);
    const std::uint64_t wanted = n ? *n : std::min(usable_processors(), PREP_DEFAULT_MAX_THREADS);
    return std::min({wanted, std::max<std::uint64_t>(jobs, 1), PREP_MAX_THREADS});
}

void prepare_photos(const fs::path& order_folder, const OpSender& sender, PhotoSource source,
                    const PrepareHooks& hooks) {
    const OrderPlace place(order_folder);
    // Held to the end: the leftover temporaries removed below may otherwise be another run's
    // live writes.
    const auto photos_lock = take_photos_lock(order_folder, LOCK_PREPARE);
    if (photos_lock.busy()) {
        sender.done_err(photos_busy_text(photos_lock));
        return;
    }
    const fs::path captured = order_folder / "capturedphotos";
    if (!exists_any(captured)) {
        sender.done_err(fmt::format("Не найден каталог {}", path_text(captured)));
        return;
    }
    const bool raw = source == PhotoSource::Raw;
    const Sources sources = gather_sources(order_folder, list_shoots(captured), raw, sender);
    // Its output folders were not made at the old path of an order renamed meanwhile.
    if (auto moved = place.moved(false)) {
        sender.done_err(std::move(*moved));
        return;
    }
    for (const auto& f : sources.folders) {
        sender.log(fmt::format("Источник {}: {} ({} {})", path_text(f.shoot), path_text(f.folder),
                               f.files, text::count_form(f.files, "файл", "файла", "файлов")));
    }
    if (sources.files.empty()) {
        if (!sources.unmade.empty()) {
            sender.done_err(fmt::format("{}", fmt::join(sources.unmade, "\n")));
            return;
        }
        sender.done_ok(raw ? "RAW-файлы не найдены"
                           : "Файлы jpg/jpeg/png в соседних с cr3 папках не найдены");
        return;
    }

    const std::uint64_t total = sources.files.size();
    sender.progress(0, total);
    sender.log(fmt::format("Подготовка ({}): {} {} → webp (3500px, качество 20)",
                           raw ? "RAW" : "jpg/jpeg/png", total,
                           text::count_form(total, "файл", "файла", "файлов")));
    std::uint64_t already = 0;
    const std::vector<PrepJob> jobs = plan_jobs(sources.files, already, sender);
    std::uint64_t errors = 0;
    Converted converted = convert_all(jobs, place, hooks, sender);
    for (const auto& failure : converted.failures) {
        if (!failure)
            continue;
        ++errors;
        sender.log(*failure);
    }
    if (converted.moved) {
        sender.done_err(std::move(*converted.moved));
        return;
    }
    const std::uint64_t fresh = jobs.size() - errors;
    if (!sources.unmade.empty()) {
        sender.done_err(
            fmt::format("Подготовка не завершена: webp на выходе — {} (новых {}, уже было {}), с "
                        "ошибками {}.\n{}",
                        fresh + already, fresh, already, errors, fmt::join(sources.unmade, "\n")));
        return;
    }
    sender.done_ok(fmt::format(
        "Подготовка завершена: webp на выходе — {} (новых {}, уже было {}), с ошибками {}.\n"
        "Проверьте to_site/photos и переместите «только для учителей» в to_site/photos.hide",
        fresh + already, fresh, already, errors));
}

}  // namespace kev::ops::photos
