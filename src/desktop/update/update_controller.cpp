/*
 * Checks the server for another version, offers it to the user, downloads it and hands over to an
 * update script. Network work runs on worker threads that put their result into a shared mailbox;
 * a poll on the controller's side picks it up and continues the sequence. An accepted offer waits
 * while a processing batch is busy. download_running_ covers both that wait and the download, so
 * accepting a second offer meanwhile does nothing more than log. The program is asked to quit once
 * the script has started; a failure before that is logged and leaves it running.
 */
#include "desktop/update/update_controller.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QTimer>

#include <fmt/format.h>

#include "desktop/shell/background.h"
#include "desktop/shell/qml_window.h"

namespace kev::desktop::update {

using shell::Mailbox;
using shell::poll_mailbox;
using shell::spawn_worker;

using namespace ops::update;

// Returns shared ownership because the later steps call shared_from_this, which throws on an
// object that no shared_ptr owns.
std::shared_ptr<UpdateController> UpdateController::create(std::filesystem::path base_dir,
                                                           SourceNow source, UpdateHooks hooks,
                                                           UpdateTimings timings) {
    return std::shared_ptr<UpdateController>(
        new UpdateController(std::move(base_dir), std::move(source), std::move(hooks), timings));
}

// The source, log and confirm callables are invoked without a test, so they must be set. The busy,
// own_pid, start_script and quit hooks may be empty.
UpdateController::UpdateController(std::filesystem::path base_dir, SourceNow source,
                                   UpdateHooks hooks, UpdateTimings timings)
    : base_dir_(std::move(base_dir)),
      source_(std::move(source)),
      hooks_(std::move(hooks)),
      timings_(timings) {}

void UpdateController::check_at_startup() {
    if (startup_checked_)
        return;
    // Set before the result is known, so a failed startup check is not repeated by another call;
    // check_manual ignores this flag.
    startup_checked_ = true;
    hooks_.log("Проверяю обновления при запуске…");
    start_check(true);
}

void UpdateController::check_manual() {
    hooks_.log("Проверяю обновления на сервере…");
    start_check(false);
}

void UpdateController::start_check(bool automatic) {
    // Asked again for the check and for the download, so each uses the source given at that
    // moment.
    auto now = source_();
    if (!now) {
        // Nothing was asked of the network: the settings name no place to ask.
        hooks_.log(automatic ? fmt::format("Автопроверка обновлений не выполнена: {}", now.error())
                             : fmt::format("Проверка обновлений не удалась: {}", now.error()));
        return;
    }
    auto box = std::make_shared<Mailbox<Result<std::string, std::string>>>();
    // The worker gets copies and the mailbox, not the controller, so it shares no member with the
    // thread that polls.
    std::filesystem::path base = base_dir_;
    spawn_worker([box, source = std::move(now).value(), base, automatic]() {
        // A download killed in an earlier run left its temporary file; no later step would
        // ever take it up again.
        remove_abandoned_downloads(base);
        box->put(fetch_version_text(source, automatic));
    });
    // The strong reference keeps the controller in existence until the answer is delivered,
    // whoever else lets go of it. That is why the receiving method asks alive() before doing
    // anything.
    auto self = shared_from_this();
    poll_mailbox<Result<std::string, std::string>>(
        box, timings_.check_poll_ms, [self, automatic](Result<std::string, std::string> r) {
            self->take_check_result(automatic, std::move(r));
        });
}

void UpdateController::take_check_result(bool automatic, Result<std::string, std::string> result) {
    if (!alive())
        return;
    if (!result) {
        hooks_.log(automatic ? fmt::format("Автопроверка обновлений: сервер недоступен ({}).",
                                           result.error())
                             : fmt::format("Проверка обновлений не удалась: {}", result.error()));
        return;
    }
    // The server's text is judged here and not in the worker; check.version is what the offer
    // shows and what later log lines repeat.
    const VersionCheck check = classify_version(*result);
    switch (check.verdict) {
        case VersionVerdict::Empty:
            hooks_.log("Сервер прислал пустой номер версии — обновление пропускаю.");
            return;
        case VersionVerdict::Same:
            hooks_.log(
                fmt::format("Обновлений нет — установлена актуальная версия {}.", CURRENT_VERSION));
            return;
        case VersionVerdict::Offer:
            offer(check.version);
            return;
    }
}

void UpdateController::offer(const std::string& version) {
    const std::string text = fmt::format(
        "На сервере доступна версия {} (у вас {}). Скачать и обновить программу? Приложение "
        "закроется, заменит файл и запустится уже обновлённым.",
        version, CURRENT_VERSION);
    auto self = shared_from_this();
    // The answer may come much later, so the callback owns a reference to the controller and its
    // own copy of the version.
    hooks_.confirm(OFFER_TITLE, text, "Позже", "Установить обновление",
                   [self, version](bool ok) { self->decide(ok, version); });
}

void UpdateController::decide(bool ok, const std::string& version) {
    if (!alive())
        return;
    if (!ok) {
        hooks_.log(fmt::format("⛏ «{}»: отменено пользователем.", OFFER_TITLE));
        return;
    }
    if (download_running_) {
        // A second offer accepted while the first one downloads (or waits) adds nothing.
        hooks_.log("Обновление уже скачивается — дождитесь его завершения.");
        return;
    }
    // Taken before the busy test, so that waiting for a batch counts too. Otherwise a second
    // accepted offer would create a second timer and a second download.
    download_running_ = true;
    // A missing busy hook means not busy; calling an empty std::function would throw.
    if (hooks_.busy && hooks_.busy()) {
        hooks_.log(
            "Идёт пакет обработки — обновление установится автоматически сразу после его "
            "завершения.");
        wait_until_idle(version);
        return;
    }
    start_download(version);
}

void UpdateController::wait_until_idle(const std::string& version) {
    // The application object owns the timer, so it is destroyed with the application if the batch
    // never ends. Until then its callback holds the controller, and deleteLater is what releases
    // that reference.
    auto* timer = new QTimer(QCoreApplication::instance());
    timer->setInterval(timings_.idle_poll_ms);
    auto self = shared_from_this();
    QObject::connect(timer, &QTimer::timeout, timer, [timer, self, version]() {
        // A timeout handled after stop() must not start the download a second time.
        if (!timer->isActive())
            return;
        if (!self->alive()) {
            timer->stop();
            timer->deleteLater();
            // This path does not reach take_download_result, so the flag has to be released here.
            self->download_running_ = false;
            return;
        }
        if (self->hooks_.busy && self->hooks_.busy())
            return;
        // Stopped before the download begins, so that no further tick repeats this step while the
        // timer waits for its deletion.
        timer->stop();
        timer->deleteLater();
        self->hooks_.log("Пакет завершён — устанавливаю обновление.");
        self->start_download(version);
    });
    timer->start();
}

void UpdateController::start_download(const std::string& version) {
    download_running_ = true;
    hooks_.log(fmt::format("Скачиваю версию {}…", version));
    using DownloadResult = Result<std::filesystem::path, std::string>;
    auto now = source_();
    if (!now) {
        // Sent through the common result path, which clears download_running_ and logs the reason;
        // a plain return would block later updates.
        take_download_result(version, fail(now.error()));
        return;
    }
    auto box = std::make_shared<Mailbox<DownloadResult>>();
    std::filesystem::path base = base_dir_;
    spawn_worker([box, source = std::move(now).value(), base]() {
        box->put(download_update(source, base));
    });
    auto self = shared_from_this();
    poll_mailbox<DownloadResult>(box, timings_.download_poll_ms, [self, version](DownloadResult r) {
        self->take_download_result(version, std::move(r));
    });
}

void UpdateController::take_download_result(const std::string& version,
                                            Result<std::filesystem::path, std::string> result) {
    // Cleared ahead of every return below, so that a failed download, script write or script start
    // can be tried again from a new offer.
    download_running_ = false;
    if (!alive())
        return;
    if (!result) {
        hooks_.log(fmt::format("Скачивание обновления не удалось: {}. Программа не изменена.",
                               result.error()));
        return;
    }
    auto script = write_update_script(base_dir_);
    if (!script) {
        hooks_.log(fmt::format("Не удалось записать апдейтер: {}.", script.error()));
        return;
    }
    // An empty base folder means the current one, so the target passed on becomes "./" followed by
    // the program's file name.
    const std::filesystem::path dir = base_dir_.empty() ? std::filesystem::path(".") : base_dir_;
    const long pid = hooks_.own_pid ? hooks_.own_pid() : static_cast<long>(::getpid());
    auto start = hooks_.start_script ? hooks_.start_script : start_update_script;
    // The script gets the downloaded file, the file to replace and this process's id. Quitting
    // comes after a successful start; if the order were reversed, a failed start would close the
    // program with nothing left to update it.
    if (auto started = start(*script, *result, dir / PROGRAM_FILE, pid); !started) {
        hooks_.log(fmt::format("Не удалось запустить апдейтер: {}.", started.error()));
        return;
    }
    hooks_.log(fmt::format(
        "Версия {} скачана. Приложение закрывается, файл заменится и запустится обновлённым.",
        version));
    if (hooks_.quit)
        hooks_.quit();
}

}  // namespace kev::desktop::update
