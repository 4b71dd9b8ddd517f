#include "ops/layouts/jpg_export.h"

#include <string>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "ops/layouts/payload.h"
#include "ops/layouts/traceback_line.h"
#include "ops/layouts/utf8_cut.h"
#include "platform/child_locale.h"
#include "platform/child_process.h"
#include "platform/private_file.h"
#include "platform/program_path.h"
#include "util/file_io.h"
#include "util/json.h"
#include "util/text.h"

namespace kev::ops::layouts {

namespace fs = std::filesystem;

namespace {

bool is_real_folder(const fs::path& dir) {
    std::error_code ec;
    return fs::is_directory(fs::status(dir, ec));
}

// Deletes the old pages below the output folder. A linked folder in the tree, or the output
// folder itself being a link, is not followed: a clean-up never reaches outside the order.
std::size_t delete_old_pages(const fs::path& out_dir) {
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(out_dir, ec)))
        return 0;
    std::size_t deleted = 0;
    for (const auto& page : collect_files_with_ext(out_dir, {"jpg", "jpeg"})) {
        std::error_code rec;
        if (fs::remove(page, rec))
            ++deleted;
    }
    return deleted;
}

std::string not_found_text(const std::error_code& why) {
    return fmt::format(
        "Scribus не найден ({}). Установите Scribus 1.5+ и убедитесь, что {} доступен в PATH.",
        fileio::os_error_text(why), SCRIBUS_PROGRAM);
}

void judge_run(const Result<platform::ChildOutcome, std::error_code>& run, const fs::path& out_dir,
               const OpSender& sender) {
    if (!run) {
        sender.done_err(not_found_text(run.error()));
        return;
    }
    if (run->exit_code != 0) {
        sender.done_err(
            fmt::format("Scribus завершился с ошибкой (код {}). {}\nПроверьте, что макеты не "
                        "повреждены.",
                        run->exit_code, first_chars(run->err, SCRIBUS_ERROR_MAX_CHARS)));
        return;
    }
    const std::string output = text::utf8_lossy(run->out) + text::utf8_lossy(run->err);
    const auto at = output.find("Traceback");
    if (at != std::string::npos) {
        // The traceback is kept in the log; the result names what went wrong, which a cut
        // from the traceback's start would often leave out.
        const std::string_view traceback = std::string_view(output).substr(at);
        sender.log(fmt::format("Вывод скрипта экспорта:\n{}",
                               first_chars(traceback, TRACEBACK_MAX_CHARS)));
        sender.done_err(fmt::format(
            "Скрипт экспорта завершился с ошибкой: {}\nЛишние .sla в album\\albumlayouts "
            "(кроме template*, vin*, grid* и <ФИО>_<uid>_<aid>.sla) удаляйте или "
            "переименовывайте.",
            first_chars(traceback_error_line(traceback), TRACEBACK_MAX_CHARS)));
        return;
    }
    if (collect_files_with_ext(out_dir, {"jpg", "jpeg"}).empty()) {
        sender.done_err(
            "Scribus отработал, но не создал ни одной страницы: в album\\to_print нет JPG. "
            "Страницы делаются из макетов альбомов <ФИО>_<uid>_<aid>.sla в album\\albumlayouts "
            "— сначала соберите их («Альбомы» в разделе «6. Сборка»).");
        return;
    }
    const std::size_t pages = collect_files_with_ext(out_dir, {"jpg"}).size();
    sender.done_ok(fmt::format(
        "Экспорт завершён: {} JPG в album\\to_print. Дальше — «Загрузить готовые альбомы на "
        "сервер».",
        pages));
}

}  // namespace

void export_layouts_to_jpg(const api::ApiClient& client, const fs::path& order_dir,
                           const fs::path& base_dir, const OpSender& sender) {
    std::error_code ec;
    const fs::path album_dir = fs::absolute(order_dir / "album", ec);
    const fs::path layouts_dir = album_dir / "albumlayouts";
    const fs::path out_dir = album_dir / "to_print";
    if (!is_real_folder(layouts_dir)) {
        sender.done_err("Нет album\\albumlayouts — сначала соберите макеты.");
        return;
    }
    // Looked for before the old pages go: without Scribus they could not be made again.
    const auto scribus = platform::find_program(SCRIBUS_PROGRAM);
    if (!scribus) {
        sender.done_err(not_found_text(scribus.error()));
        return;
    }

    const std::string album_text = album_dir.string();
    auto reply = client.request("POST", "/getsc",
                                kev::json::dump_compact(nlohmann::json{{"path", album_text}}));
    if (!reply) {
        sender.done_err(
            fmt::format("Не удалось получить скрипт экспорта: {}", reply.error().top()));
        return;
    }
    if (!reply->is_string()) {
        sender.done_err(
            fmt::format("getsc вернул неожиданный ответ: {}",
                        first_chars(kev::json::dump_compact(*reply), GETSC_REPLY_MAX_CHARS)));
        return;
    }
    const std::string& script = reply->get_ref<const std::string&>();

    sender.log(fmt::format("Удалено старых JPG: {}.", delete_old_pages(out_dir)));

    const fs::path run_dir = fs::absolute(base_dir, ec);
    const fs::path script_path = run_dir / EXPORT_SCRIPT_NAME;
    if (auto werr = platform::write_private_file(script_path, script)) {
        sender.done_err(fmt::format("Не удалось записать скрипт: {}", fileio::os_error_text(werr)));
        return;
    }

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
    const auto run = platform::run_child(command);
    fs::remove(script_path, ec);
    judge_run(run, out_dir, sender);
}

}  // namespace kev::ops::layouts
