#include "ops/layouts/jpg_export.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "ops/engine/order_folder.h"
#include "ops/layouts/export_record.h"
#include "ops/layouts/export_staging.h"
#include "ops/layouts/job_runner.h"
#include "ops/layouts/payload.h"
#include "ops/layouts/sla_scan.h"
#include "ops/layouts/traceback_line.h"
#include "ops/layouts/utf8_cut.h"
#include "platform/child_locale.h"
#include "platform/child_process.h"
#include "platform/operation_lock.h"
#include "platform/private_file.h"
#include "platform/program_path.h"
#include "util/file_io.h"
#include "util/json.h"
#include "util/text.h"

namespace kev::ops::layouts {

namespace fs = std::filesystem;

namespace {

// How the export names itself to a second layout run on the order.
constexpr const char* EXPORT_JOB_NAME = "Экспорт альбомов в JPG";
// How many missing pictures the refusal names.
constexpr std::size_t MISSING_SHOWN = 3;
constexpr auto PROGRESS_EVERY = std::chrono::milliseconds(500);

bool is_real_folder(const fs::path& dir) {
    std::error_code ec;
    return fs::is_directory(fs::status(dir, ec));
}

std::string not_found_text(const std::error_code& why) {
    return fmt::format(
        "Scribus не найден ({}). Установите Scribus 1.5+ и убедитесь, что {} доступен в PATH.",
        fileio::os_error_text(why), SCRIBUS_PROGRAM);
}

struct ExportLayout {
    std::string stem;
    std::size_t pages = 0;
    bool reported = false;
    std::string digest;  // of the bytes checked here, which the lock keeps until Scribus ends
};

// The layouts the export renders, with their page counts; or the refusal when one of them
// names a picture that is gone (Scribus would render its frames empty without a word).
Result<std::vector<ExportLayout>, std::string> check_layouts(const fs::path& layouts_dir) {
    std::vector<ExportLayout> out;
    for (const auto& sla : layouts_to_export(layouts_dir)) {
        auto bytes = fileio::read_file(sla);
        if (!bytes) {
            return fail(fmt::format("Не удалось прочитать макет {}: {}", sla.filename().string(),
                                    bytes.error().full()));
        }
        const SlaFacts facts = read_sla_facts(*bytes);
        const auto missing = missing_pictures(sla, facts);
        if (!missing.empty()) {
            std::string shown;
            for (std::size_t i = 0; i < missing.size() && i < MISSING_SHOWN; ++i)
                shown += (i ? ", " : "") + missing[i].string();
            if (missing.size() > MISSING_SHOWN)
                shown += ", …";
            return fail(fmt::format(
                "Экспорт не начат: в макете {} нет {} {} с фотографиями ({}). Фото переименованы "
                "или убраны после сборки — пересоберите макеты («Альбомы» в разделе «6. "
                "Сборка»).",
                sla.filename().string(), missing.size(),
                text::count_form(missing.size(), "файла", "файлов", "файлов"), shown));
        }
        out.push_back({sla.stem().string(), facts.pages, false, layout_digest(*bytes)});
    }
    return out;
}

// Says how far Scribus has got: the pages written so far against the layouts' pages, and a
// line for each layout whose pages are all there.
class ExportProgress {
  public:
    ExportProgress(std::vector<ExportLayout> layouts, fs::path pages_dir, const OpSender& sender)
        : layouts_(std::move(layouts)), dir_(std::move(pages_dir)), sender_(sender) {
        for (const auto& l : layouts_)
            expected_ += l.pages;
    }
    void start() {
        if (expected_ > 0)
            sender_.progress(0, expected_);
    }
    void look() {
        const std::uint64_t written = collect_files_with_ext(dir_, {"jpg", "jpeg"}).size();
        if (written != shown_) {
            shown_ = written;
            sender_.progress(written, std::max(expected_, written));
        }
        for (auto& l : layouts_) {
            if (l.reported || l.pages == 0)
                continue;
            const auto done = collect_files_with_ext(dir_ / l.stem, {"jpg", "jpeg"}).size();
            if (done >= l.pages) {
                l.reported = true;
                sender_.log(fmt::format("Готов макет {}: {} стр.", l.stem, done));
            }
        }
    }

  private:
    std::vector<ExportLayout> layouts_;
    fs::path dir_;
    const OpSender& sender_;
    std::uint64_t expected_ = 0;
    std::uint64_t shown_ = 0;
};

// Removes a file or a staging folder on every way out of the run.
class RemovedAfter {
  public:
    explicit RemovedAfter(fs::path p) : path_(std::move(p)) {}
    RemovedAfter(const RemovedAfter&) = delete;
    RemovedAfter& operator=(const RemovedAfter&) = delete;
    ~RemovedAfter() {
        std::error_code ec;
        if (!path_.empty())
            fs::remove_all(path_, ec);
    }
    void keep() { path_.clear(); }

  private:
    fs::path path_;
};

// How much room a failed run must still find beside its pages not to be taken for one that ran
// out of it: twice its largest page, and no less than this.
constexpr std::uintmax_t ROOM_PROBE_MIN_BYTES = 1024 * 1024;

// Whether the folder still takes a file of `bytes` (reserved, never written), or the errno of
// the refusal.
int room_refusal(const fs::path& dir, std::uintmax_t bytes) {
    const fs::path probe = dir / ".kev-room-probe";
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno;
    const int err = ::posix_fallocate(fd, 0, static_cast<off_t>(bytes));
    ::close(fd);
    ::unlink(probe.c_str());
    return err == EINVAL || err == EOPNOTSUPP ? 0 : err;
}

// What stopped a failed run when it was not the layouts: Scribus ended by a signal, or the
// album's disk full (no room left beside the pages Scribus wrote). Each line ends with a line
// break; empty when neither.
std::string fault_lines(const platform::ChildOutcome& run, const fs::path& album,
                        const fs::path& pages_dir) {
    std::string out;
    if (run.signal != 0) {
        const char* abbrev = ::sigabbrev_np(run.signal);
        out += fmt::format(
            "Scribus остановлен сигналом {}{} — его завершила система или другая программа; "
            "страницы этого запуска отброшены.\n",
            run.signal, abbrev ? fmt::format(" (SIG{})", abbrev) : std::string());
    }
    std::uintmax_t largest = 0;
    for (const auto& page : collect_files_with_ext(pages_dir, {"jpg", "jpeg"})) {
        std::error_code ec;
        const auto size = fs::file_size(page, ec);
        if (!ec)
            largest = std::max(largest, size);
    }
    const int err = room_refusal(album, std::max(2 * largest, ROOM_PROBE_MIN_BYTES));
    if (err == ENOSPC || err == EDQUOT) {
        out += fmt::format(
            "Диск заполнен: в папке {} нет места для страниц ({}) — освободите "
            "место и повторите экспорт.\n",
            album.string(), fileio::os_error_text(err));
    } else if (err != 0) {
        out += fmt::format("Страницы не записываются в папку {}: {}.\n", album.string(),
                           fileio::os_error_text(err));
    }
    return out;
}

// The run's outcome judged from Scribus' exit code and output; the pages, still in the
// staging folder, are the caller's to move.
Result<bool, std::string> judge_run(const Result<platform::ChildOutcome, std::error_code>& run,
                                    const fs::path& album, const fs::path& pages_dir,
                                    const OpSender& sender) {
    if (!run)
        return fail(not_found_text(run.error()));
    if (run->exit_code != 0) {
        return fail(fault_lines(*run, album, pages_dir) +
                    fmt::format("Scribus завершился с ошибкой (код {}). {}\nПроверьте, что макеты "
                                "не повреждены.",
                                run->exit_code, first_chars(run->err, SCRIBUS_ERROR_MAX_CHARS)));
    }
    const std::string output = text::utf8_lossy(run->out) + text::utf8_lossy(run->err);
    const auto at = output.find("Traceback");
    if (at != std::string::npos) {
        // The traceback is kept in the log; the result names what went wrong, which a cut
        // from the traceback's start would often leave out.
        const std::string_view traceback = std::string_view(output).substr(at);
        sender.log(fmt::format("Вывод скрипта экспорта:\n{}",
                               first_chars(traceback, TRACEBACK_MAX_CHARS)));
        return fail(
            fault_lines(*run, album, pages_dir) +
            fmt::format(
                "Скрипт экспорта завершился с ошибкой: {}\nЛишние .sla в album\\albumlayouts "
                "(кроме template*, vin*, grid* и <ФИО>_<uid>_<aid>.sla) удаляйте или "
                "переименовывайте.",
                first_chars(traceback_error_line(traceback), TRACEBACK_MAX_CHARS)));
    }
    if (collect_files_with_ext(pages_dir, {"jpg", "jpeg"}).empty()) {
        return fail(
            fault_lines(*run, album, pages_dir) +
            std::string(
                "Scribus отработал, но не создал ни одной страницы: в album\\to_print нет JPG. "
                "Страницы делаются из макетов альбомов <ФИО>_<uid>_<aid>.sla в album\\albumlayouts "
                "— сначала соберите их («Альбомы» в разделе «6. Сборка»)."));
    }
    return true;
}

Result<std::string, std::string> run_export(const api::ApiClient& client, const fs::path& album_dir,
                                            const fs::path& base_dir, const OpSender& sender) {
    const fs::path layouts_dir = album_dir / "albumlayouts";
    const fs::path out_dir = album_dir / "to_print";
    settle_stopped_export(album_dir, sender);
    // Looked for before anything else: without Scribus no page could be made.
    const auto scribus = platform::find_program(SCRIBUS_PROGRAM);
    if (!scribus)
        return fail(not_found_text(scribus.error()));
    auto layouts = check_layouts(layouts_dir);
    if (!layouts)
        return fail(layouts.error());

    // The script renders into a folder of this run's own, named to it as the album folder.
    auto staging = make_export_staging(album_dir);
    if (!staging)
        return fail(staging.error());
    RemovedAfter staging_removed(*staging);
    const std::string album_text = staging->string();
    auto reply = client.request("POST", "/getsc",
                                kev::json::dump_compact(nlohmann::json{{"path", album_text}}));
    if (!reply)
        return fail(fmt::format("Не удалось получить скрипт экспорта: {}", reply.error().top()));
    if (!reply->is_string()) {
        return fail(
            fmt::format("getsc вернул неожиданный ответ: {}",
                        first_chars(kev::json::dump_compact(*reply), GETSC_REPLY_MAX_CHARS)));
    }
    const std::string& script = reply->get_ref<const std::string&>();

    std::error_code ec;
    const fs::path run_dir = fs::absolute(base_dir, ec);
    // In the run's own folder: two exports never run or remove each other's script, and the
    // script of a run that was killed goes with its folder at the next start.
    const fs::path script_path = *staging / EXPORT_SCRIPT_NAME;
    if (auto werr = platform::write_private_file(script_path, script))
        return fail(fmt::format("Не удалось записать скрипт: {}", fileio::os_error_text(werr)));

    sender.log("Запускаю Scribus (headless)… это может занять несколько минут.");
    platform::ChildCommand command;
    command.program = scribus->string();
    command.args = {"-g", "-py", script_path.string()};
    command.cwd = run_dir;
    command.set_env = {{"scr_path", album_text}};
    for (auto& setting : platform::utf8_locale_env())
        command.set_env.push_back(std::move(setting));
    // The desktop build of Scribus aborts without a display; headless it needs none.
    command.default_env = {{"QT_QPA_PLATFORM", "offscreen"}};
    const fs::path pages_dir = *staging / "to_print";
    ExportRecord record;
    for (const auto& l : *layouts)
        record.emplace(l.stem, l.digest);
    ExportProgress progress(std::move(*layouts), pages_dir, sender);
    progress.start();
    const platform::ChildWatch watch{PROGRESS_EVERY, [&] { progress.look(); }};
    const auto run = platform::run_child(command, &watch);
    auto judged = judge_run(run, album_dir, pages_dir, sender);
    if (!judged)
        return fail(judged.error());
    progress.look();

    auto replaced = commit_export(album_dir, *staging, export_record_text(record));
    if (!replaced) {
        // Part of the pages may have moved already: the rest stay for the next start to move.
        if (export_move_begun(*staging))
            staging_removed.keep();
        return fail(replaced.error());
    }
    sender.log(fmt::format("Удалено старых JPG: {}.", *replaced));
    // A link is no page, whatever it leads to.
    std::size_t pages = 0;
    for (const auto& page : collect_files_with_ext(out_dir, {"jpg"})) {
        struct stat st {};
        pages += ::lstat(page.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? 1 : 0;
    }
    return fmt::format(
        "Экспорт завершён: {} JPG в album\\to_print. Дальше — «Загрузить готовые альбомы на "
        "сервер».",
        pages);
}

}  // namespace

void export_layouts_to_jpg(const api::ApiClient& client, const fs::path& order_dir,
                           const fs::path& base_dir, const OpSender& sender) {
    const OrderPlace place(order_dir);
    std::error_code ec;
    const fs::path album_dir = fs::absolute(order_dir / "album", ec);
    if (!is_real_folder(album_dir / "albumlayouts")) {
        sender.done_err("Нет album\\albumlayouts — сначала соберите макеты.");
        return;
    }
    auto outcome = [&]() -> Result<std::string, std::string> {
        // One layout step at a time on the order, across processes: a build would replace the
        // layouts Scribus reads, an upload or a kit would take pages being replaced.
        const auto lock =
            platform::OperationLock::try_take(order_dir / LAYOUT_JOB_LOCK_FILE, EXPORT_JOB_NAME);
        if (lock.busy())
            return fail(layout_job_busy_text(lock.holder()));
        return run_export(client, album_dir, base_dir, sender);
    }();
    // Scribus ran for minutes: whatever failed, an order folder gone meanwhile is the reason.
    if (!outcome) {
        if (auto moved = place.moved(true))
            outcome = fail(std::move(*moved));
    }
    if (outcome)
        sender.done_ok(std::move(outcome).value());
    else
        sender.done_err(std::move(outcome).error());
}

}  // namespace kev::ops::layouts
