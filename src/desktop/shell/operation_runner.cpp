// The one road by which the desktop runs an operation: busy on, the progress window, a worker
// running the task, a 150 ms poller relaying its messages, and the Done that ends it.
#include <exception>

#include <fmt/format.h>
#include <QTimer>

#include "api/shared_api_client.h"
#include "desktop/shell/dialog_views.h"
#include "desktop/shell/qml_window.h"
#include "desktop/shell/shell_context.h"
#include "desktop/shell/shell_rules.h"

namespace kev::desktop::shell {

namespace {

constexpr int WORKER_POLL_MS = 150;

// Shown when a task's channel closes without its Done.
constexpr const char* NO_RESULT_TEXT = "операция завершилась без результата";

constexpr const char* RUNNING_TEXT = "выполняется…";

bool retouch_holds(const api::SharedApiClient& client) {
    return client && client->held_by_retouch.load();
}

void open_progress_modal(ShellContext& ctx, const std::string& title, const std::string& text,
                         int percent, float x, float y) {
    if (!ctx.progress) {
        auto created = ProgressModalView::create(*ctx.engine);
        if (!created) {
            fatal_stop("модалка прогресса: " + created.error());
        }
        ctx.progress = std::move(*created);
        keep_window(ctx, ctx.progress->window());
    }
    ctx.progress->set_title(title);
    ctx.progress->set_progress_text(text);
    ctx.progress->set_percent(percent);
    QQuickWindow* w = ctx.progress->window();
    w->setPosition(int(x), int(y));
    attach_dialog_owner(ctx, w);
    w->show();
}

void close_progress_modal(ShellContext& ctx) {
    if (ctx.progress && ctx.progress->window()) {
        ctx.progress->window()->hide();
    }
}

struct OperationRecord {
    ShellWeak ctx;
    ops::OpReceiver receiver;
    api::SharedApiClient client;
    std::filesystem::path folder;
    std::string title;
    bool silent = false;
    bool finished = false;
    QPointer<QTimer> timer;
    // Until the task reports anything, the progress window says whether it waits for a
    // retouch run that holds the client.
    bool heard = false;
    bool waiting_shown = false;
};

void show_waiting(ShellContext& ctx, OperationRecord& rec) {
    if (rec.silent || rec.heard || !ctx.progress)
        return;
    const bool waiting = retouch_holds(rec.client);
    if (waiting != rec.waiting_shown) {
        rec.waiting_shown = waiting;
        ctx.progress->set_progress_text(waiting ? RETOUCH_WAIT_TEXT : RUNNING_TEXT);
    }
}

void finish_operation(ShellContext& ctx, OperationRecord& rec, const ops::OpMessage& done) {
    rec.finished = true;
    MainWindowView* main = live_main(ctx);
    if (main == nullptr) {
        return;
    }
    main->set_busy(false);
    // The flag is atomic: reading it never waits for the lock another task may hold.
    bool outage = rec.client && rec.client->client && rec.client->client->outage_reported();
    bool was_down = main->server_down();
    if (outage != was_down) {
        main->set_server_down(outage);
        if (ctx.hooks.apply_command_availability) {
            ctx.hooks.apply_command_availability(ctx, outage);
        }
    }
    if (!outage && was_down && ctx.hooks.rights_recheck) {
        ctx.hooks.rights_recheck(ctx, rec.folder);
    }
    if (!rec.silent) {
        close_progress_modal(ctx);
    }
    append_log(ctx, operation_result_line(rec.title, done));
    // Back at the login view (this result may have ended the session): nothing queued starts.
    if (MainWindowView* m = live_main(ctx); m != nullptr && !m->logged_in()) {
        drop_waiting_commands(ctx);
    }
    while (!ctx.command_queue.empty()) {
        MainWindowView* m = live_main(ctx);
        if (m == nullptr) {
            break;
        }
        int index = ctx.command_queue.front();
        ctx.command_queue.pop_front();
        m->invoke_run_command(index);
        if (m->busy()) {
            break;
        }
    }
}

void handle_progress(ShellContext& ctx, const OperationRecord& rec, const ops::ProgressMsg& p) {
    if (rec.silent || !ctx.progress) {
        return;
    }
    ctx.progress->set_progress_text(fmt::format("{} из {}", p.done, p.total));
    ctx.progress->set_percent(progress_percent(p.done, p.total));
}

void poll_operation(const std::shared_ptr<OperationRecord>& rec) {
    auto ctx = rec->ctx.lock();
    if (!ctx || live_main(*ctx) == nullptr) {
        if (rec->timer) {
            rec->timer->stop();
            rec->timer->deleteLater();
        }
        return;
    }
    while (auto msg = rec->receiver.try_recv()) {
        rec->heard = true;
        if (ops::is_done(*msg)) {
            // A second Done (a task that reported and then failed) is not a second end.
            if (!rec->finished) {
                finish_operation(*ctx, *rec, *msg);
            }
        } else if (const auto* log = std::get_if<ops::LogMsg>(&*msg)) {
            append_log(*ctx, log->text);
        } else if (const auto* p = std::get_if<ops::ProgressMsg>(&*msg)) {
            handle_progress(*ctx, *rec, *p);
        }
        if (live_main(*ctx) == nullptr) {
            break;
        }
    }
    if (!rec->finished)
        show_waiting(*ctx, *rec);
    // A task that returned without its Done still ends the operation, as an error.
    if (!rec->finished && rec->receiver.closed()) {
        finish_operation(*ctx, *rec, ops::DoneErr{NO_RESULT_TEXT});
    }
    if (rec->finished && rec->timer) {
        rec->timer->stop();
        rec->timer->deleteLater();
    }
}

}  // namespace

void start_operation(ShellContext& ctx, ops::ActiveOrder order, const std::string& title,
                     bool silent, ops::OpTask task) {
    MainWindowView* main = live_main(ctx);
    if (main == nullptr) {
        return;
    }
    main->set_busy(true);
    if (!silent) {
        QWindow* m = main->window();
        qreal s = m->devicePixelRatio();
        PointF at = progress_window_position(float(s), int(m->x() * s), int(m->y() * s),
                                             int(m->width() * s), int(m->height() * s));
        open_progress_modal(ctx, title,
                            retouch_holds(ctx.client) ? RETOUCH_WAIT_TEXT : RUNNING_TEXT, -1, at.x,
                            at.y);
    }
    auto channel = ops::make_op_channel();
    auto rec = std::make_shared<OperationRecord>(
        OperationRecord{ctx.weak_from_this(), std::move(channel.receiver), ctx.client, order.folder,
                        title, silent, false, nullptr});
    rec->waiting_shown = retouch_holds(ctx.client);

    ops::OpSender sender = std::move(channel.sender);
    spawn_worker([task = std::move(task), client = ctx.client, order = std::move(order),
                  sender = std::move(sender)]() mutable {
        ops::OpSender mine = sender;
        if (client && client->client)
            api::reread_settings_when_free(client);
        try {
            if (task) {
                task(client, std::move(order), std::move(sender));
            }
        } catch (const std::exception& e) {
            mine.done_err(fmt::format("операция прервалась: {}", e.what()));
        } catch (...) {
            mine.done_err("операция прервалась");
        }
        // Dropping the last senders closes the channel; the poller then sees whether a Done came.
        sender.reset();
        mine.reset();
        client.reset();
    });

    auto* timer = new QTimer(main->window());
    timer->setInterval(WORKER_POLL_MS);
    rec->timer = timer;
    QObject::connect(timer, &QTimer::timeout, timer, [rec] { poll_operation(rec); });
    timer->start();
}

}  // namespace kev::desktop::shell
