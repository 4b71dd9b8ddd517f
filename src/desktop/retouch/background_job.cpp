/*
 * Shows the progress of a background job in the shell. A UI-thread timer drains the job's channel
 * and passes each message to handle, which writes to the log, the command row or a tray balloon. A
 * Done message clears the job's guard flag and ends the timer after that drain; losing the shell
 * or the main window ends it too.
 */
#include "desktop/retouch/background_job.h"

#include <memory>

#include <QCoreApplication>
#include <QString>
#include <QTimer>

#include <fmt/format.h>

#include "desktop/retouch/retouch_glue.h"
#include "desktop/shell/qml_window.h"
#include "desktop/shell/shell_rules.h"
#include "platform/qt/desktop_services.h"
#include "util/shown_text.h"

namespace kev::desktop::retouch {

using shell::append_log;
using shell::live_main;
using shell::set_command_status;
using shell::ShellContext;
using shell::ShellWeak;

namespace {

constexpr const char* BALLOON_TITLE = "Kevrolin · ретушь";
constexpr int BALLOON_MAX_UNITS = 255;

// A row status of the job, unless another order is active by now: the row then speaks of
// that one.
void set_row_status(ShellContext& ctx, const BackgroundJobPoller& p, const std::string& text) {
    // Jobs without a command row, such as the background download, stop here.
    if (!p.command_id)
        return;
    // A job of album 7 leaves the row alone while album 9 or no order is active, though its log
    // lines still appear. Without an album id the status is written whatever is active.
    if (p.album_id) {
        const std::optional<ops::ActiveOrder> active = ctx.order_slot->get();
        if (!active || active->album_id != *p.album_id)
            return;
    }
    set_command_status(ctx, *p.command_id, text);
}

// Handles one message; true once it was the Done.
bool handle(ShellContext& ctx, const BackgroundJobPoller& p, const BalloonFn& balloon,
            const ops::OpMessage& message) {
    if (const auto* log = std::get_if<ops::LogMsg>(&message)) {
        append_log(ctx, p.label ? fmt::format("{} {}", *p.label, log->text) : log->text);
        return false;
    }
    if (const auto* status = std::get_if<ops::StatusMsg>(&message)) {
        set_row_status(ctx, p, status->text);
        return false;
    }
    if (std::holds_alternative<ops::ProgressMsg>(message))
        return false;
    if (const auto* err = std::get_if<ops::DoneErr>(&message)) {
        append_log(ctx, fmt::format("ОШИБКА: {}", shell::step_error_text({}, err->text)));
        set_row_status(ctx, p, "ошибка");
    } else if (const auto* ok = std::get_if<ops::DoneOk>(&message)) {
        // An empty success means there is nothing to tell: the row is cleared, with no log line
        // and no balloon.
        if (ok->text.empty()) {
            set_row_status(ctx, p, "");
        } else {
            append_log(ctx, ok->text);
            set_row_status(ctx, p, "готово ✓");
            if (p.balloon)
                show_tray_balloon(balloon, ok->text);
        }
    }
    // Reached after success and error alike. The background download sets its flag before it
    // starts and skips a tick while it is set, so a flag left set would block later downloads.
    if (p.guard != nullptr)
        p.guard->store(false);
    return true;
}

}  // namespace

std::string balloon_line(const std::string& text) {
    const auto nl = text.find('\n');
    if (nl == std::string::npos)
        return text;
    // For "a\r\nb" the newline is at 2, the substring is "a\r", and dropping the carriage return
    // leaves "a". Text that begins with a newline gives an empty line.
    std::string line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

void show_tray_balloon(const BalloonFn& balloon, const std::string& text) {
    QString line = QString::fromStdString(text::shown_text(balloon_line(text)));
    // QString counts UTF-16 units, so the limit is checked here and not on the UTF-8 string, where
    // a Cyrillic letter takes two bytes.
    if (line.size() > BALLOON_MAX_UNITS)
        line.truncate(BALLOON_MAX_UNITS);
    const std::string shown = line.toStdString();
    // A supplied function replaces the platform's balloon; an empty one falls through to it.
    if (balloon)
        balloon(BALLOON_TITLE, shown);
    else
        platform::show_tray_balloon(BALLOON_TITLE, shown);
}

void poll_background_job(ShellContext& ctx, ops::OpReceiver receiver, BackgroundJobPoller poller,
                         int period_ms, BalloonFn balloon) {
    auto* timer = new QTimer(QCoreApplication::instance());
    timer->setInterval(period_ms);
    auto rx = std::make_shared<ops::OpReceiver>(std::move(receiver));
    ShellWeak weak = ctx.weak_from_this();
    QObject::connect(timer, &QTimer::timeout, timer, [timer, rx, weak, poller, balloon] {
        // deleteLater leaves the timer object in place for a while, so a timeout handled after
        // stop() must do nothing.
        if (!timer->isActive())
            return;
        auto c = weak.lock();
        if (!c || live_main(*c) == nullptr) {
            timer->stop();
            timer->deleteLater();
            return;
        }
        bool ended = false;
        // Empties the channel on every tick, so a burst of messages does not wait one period each.
        while (auto message = rx->try_recv()) {
            // Messages behind the Done in the same drain are still shown.
            if (handle(*c, poller, balloon, *message))
                ended = true;
        }
        if (ended) {
            timer->stop();
            timer->deleteLater();
        }
    });
    // The first drain comes one full period later, not at once.
    timer->start();
}

}  // namespace kev::desktop::retouch
