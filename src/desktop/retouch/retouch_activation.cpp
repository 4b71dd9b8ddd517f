// What every order activation settles for the retouch, the background download of finished
// results (one 300 s timer per process) and the wiring into the desk.
#include <QCoreApplication>
#include <QTimer>

#include <fmt/format.h>

#include "desktop/retouch/background_job.h"
#include "desktop/retouch/retouch_glue.h"
#include "desktop/shell/qml_window.h"
#include "desktop/shell/shell_context.h"
#include "ops/engine/order_folder.h"
#include "ops/engine/order_lock.h"
#include "ops/retouch/ai_download.h"
#include "ops/retouch/counted_texts.h"
#include "ops/retouch/frames.h"
#include "ops/retouch/resume.h"
#include "ops/retouch/session.h"
#include "util/text.h"

namespace kev::desktop::retouch {

using shell::append_log;
using shell::DeskPtr;
using shell::live_main;
using shell::set_command_status;
using shell::ShellContext;
using shell::ShellWeak;
using shell::spawn_worker;

namespace rt = ops::retouch;

namespace {

void background_download_worker(const api::SharedApiClient& client, const ops::ActiveOrder& order,
                                ops::OpSender sender) {
    // An order folder renamed or moved since it was chosen is left alone, as a busy one: the
    // download would make its old path again. The next step on it names the move.
    if (ops::order_folder_moved_text(order.folder)) {
        sender.done_ok();
        sender.reset();
        return;
    }
    {
        std::lock_guard lock(client->mutex);
        // While a retouch of the order runs elsewhere the download waits for the next tick,
        // saying nothing: every 300 s an error would fill the log.
        if (ops::take_order_lock(order.folder, ops::LOCK_DOWNLOAD).busy()) {
            sender.done_ok();
            sender.reset();
            return;
        }
        auto ready = rt::probe_jpg_ready(*client->client, order.album_id);
        // Another failure waits quietly for the next tick; an ended session is said, so that
        // the window goes back to its login card.
        if (!ready && ready.error().api_error() &&
            ready.error().api_error()->kind == ApiError::Kind::Unauthorized)
            sender.done_err(fmt::format("Обработанные фото не проверены: {}",
                                        ready.error().api_error()->display()));
        else if (!ready || *ready == 0)
            sender.done_ok();
        else
            rt::download_ai_results(*client->client, order, sender);
    }
    sender.reset();
}

void spawn_background_download(ShellContext& ctx, const RetouchDeskPtr& rd,
                               const ops::ActiveOrder& order) {
    auto channel = ops::make_op_channel();
    api::SharedApiClient client = ctx.client;
    spawn_worker([client, order, sender = std::move(channel.sender)]() mutable {
        background_download_worker(client, order, std::move(sender));
    });
    poll_background_job(ctx, std::move(channel.receiver),
                        BackgroundJobPoller{std::nullopt, std::nullopt,
                                            &BACKGROUND_DOWNLOAD_RUNNING, false, std::nullopt},
                        rd->options.poll_ms, rd->options.balloon);
}

void background_download_tick(ShellContext& ctx, const RetouchDeskPtr& rd) {
    const auto order = ctx.order_slot->get();
    if (!order)
        return;
    if (BACKGROUND_DOWNLOAD_RUNNING.exchange(true))
        return;
    spawn_background_download(ctx, rd, *order);
}

void start_background_download(ShellContext& ctx, const RetouchDeskPtr& rd) {
    if (const auto order = ctx.order_slot->get()) {
        if (!BACKGROUND_DOWNLOAD_RUNNING.exchange(true))
            spawn_background_download(ctx, rd, *order);
    }
    // Owned by the application, so a timer still running when it quits goes with it and
    // frees what its handler holds.
    auto* timer = new QTimer(QCoreApplication::instance());
    timer->setInterval(rd->options.download_period_ms);
    ShellWeak weak = ctx.weak_from_this();
    QObject::connect(timer, &QTimer::timeout, timer, [timer, weak, rd] {
        auto c = weak.lock();
        if (!c || live_main(*c) == nullptr) {
            timer->stop();
            timer->deleteLater();
            return;
        }
        background_download_tick(*c, rd);
    });
    timer->start();
}

// The resume's poller: its Log lines to the log, a non-empty success to the balloon only.
void poll_resume_download(ShellContext& ctx, const RetouchDeskPtr& rd, ops::OpReceiver receiver) {
    auto* timer = new QTimer(QCoreApplication::instance());
    timer->setInterval(rd->options.poll_ms);
    auto rx = std::make_shared<ops::OpReceiver>(std::move(receiver));
    ShellWeak weak = ctx.weak_from_this();
    QObject::connect(timer, &QTimer::timeout, timer, [timer, rx, weak, rd] {
        auto c = weak.lock();
        if (!c || live_main(*c) == nullptr) {
            timer->stop();
            timer->deleteLater();
            return;
        }
        while (auto message = rx->try_recv()) {
            if (const auto* log = std::get_if<ops::LogMsg>(&*message))
                append_log(*c, log->text);
            else if (const auto* ok = std::get_if<ops::DoneOk>(&*message); ok && !ok->text.empty())
                show_tray_balloon(rd->options.balloon, ok->text);
        }
        if (rx->closed()) {
            timer->stop();
            timer->deleteLater();
            if (rd->options.activation_settled)
                rd->options.activation_settled();
        }
    });
    timer->start();
}

}  // namespace

void finish_order_activation(ShellContext& ctx, const RetouchDeskPtr& rd,
                             const ops::ActiveOrder& order, bool first) {
    if (!rt::running_jobs_contains(order.album_id)) {
        auto channel = ops::make_op_channel();
        api::SharedApiClient client = ctx.client;
        const std::filesystem::path base = ctx.base_folder;
        spawn_worker([client, base, order, sender = std::move(channel.sender)]() mutable {
            {
                std::lock_guard lock(client->mutex);
                const rt::ResumeCounts counts =
                    rt::open_retouch_session(*client->client, base, order, sender);
                if (counts.downloaded > 0)
                    sender.done_ok(rt::resumed_balloon_text(counts.downloaded));
            }
            sender.reset();
        });
        poll_resume_download(ctx, rd, std::move(channel.receiver));
    } else if (rd->options.activation_settled) {
        rd->options.activation_settled();
    }
    if (first && !rd->download_timer_started) {
        rd->download_timer_started = true;
        start_background_download(ctx, rd);
    }
}

RetouchDeskPtr install_retouch(ShellContext& ctx, const DeskPtr& desk, RetouchGlueOptions options) {
    auto rd = std::make_shared<RetouchDesk>();
    rd->options = std::move(options);
    auto open = [rd](ShellContext& c, const ops::ActiveOrder& order) {
        open_retouch_window(c, rd, order);
    };
    ctx.hooks.open_retouch_window = open;
    desk->window_commands["retouch"] = open;
    ShellWeak weak = ctx.weak_from_this();
    // The row of another order's run, or of its outcome ("готово ✓"), starts over; a run of
    // the new order still in flight shows as running.
    desk->order_changed = [](ShellContext& c, std::uint64_t album_id) {
        set_command_status(c, "retouch",
                           rt::running_jobs_contains(album_id) ? RETOUCH_ROW_RUNNING : "");
    };
    auto earlier = std::move(desk->after_activation);
    desk->after_activation = [weak, rd, earlier](const ops::ActiveOrder& order, bool first) {
        if (earlier)
            earlier(order, first);
        if (auto c = weak.lock())
            finish_order_activation(*c, rd, order, first);
    };
    return rd;
}

}  // namespace kev::desktop::retouch
