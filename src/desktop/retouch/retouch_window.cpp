// Opening the retouch window: saved options, frame counts, pending jobs, the server status
// worker, the autosave and the callbacks.
#include <QPointer>
#include <QTimer>

#include <fmt/format.h>

#include "desktop/retouch/retouch_glue.h"
#include "desktop/retouch/retouch_send.h"
#include "desktop/retouch/retouch_window_view.h"
#include "desktop/shell/background.h"
#include "desktop/shell/qml_window.h"
#include "desktop/shell/shell_context.h"
#include "desktop/shell/shell_rules.h"
#include "ops/retouch/counted_texts.h"
#include "ops/retouch/frames.h"
#include "ops/retouch/protocol.h"
#include "ops/retouch/rights.h"
#include "ops/retouch/send_check.h"
#include "ops/retouch/service_client.h"
#include "util/text.h"

namespace kev::desktop::retouch {

using shell::append_log;
using shell::fatal_stop;
using shell::keep_window;
using shell::live_main;
using shell::Mailbox;
using shell::MailboxPtr;
using shell::on_close_request;
using shell::place_dialog;
using shell::poll_mailbox;
using shell::register_open_dialog;
using shell::ShellContext;
using shell::ShellWeak;
using shell::spawn_worker;
using shell::unregister_open_dialog;

namespace rt = ops::retouch;

namespace {

// One row ties a window property name to the option member it fills. read_window_options and
// apply_window_options walk the same rows, so a new switch needs one row here and the same name in
// the view's RETOUCH_WINDOW list.
struct FlagField {
    const char* name;
    bool rt::RetouchOptions::*field;
};
struct ValueField {
    const char* name;
    float rt::RetouchOptions::*field;
};
constexpr FlagField FLAGS[] = {
    {"bd_on", &rt::RetouchOptions::bd_on},     {"heal_on", &rt::RetouchOptions::heal_on},
    {"skin_on", &rt::RetouchOptions::skin_on}, {"matt_on", &rt::RetouchOptions::matt_on},
    {"dnb_on", &rt::RetouchOptions::dnb_on},   {"teeth_on", &rt::RetouchOptions::teeth_on},
    {"eyes_on", &rt::RetouchOptions::eyes_on}, {"vol_on", &rt::RetouchOptions::vol_on},
};
// Not parallel to FLAGS: teeth_on has two strengths, teeth_b and teeth_h, which makes nine rows
// against eight switches. Never pair the two tables by index.
constexpr ValueField VALUES[] = {
    {"bd_v", &rt::RetouchOptions::bd_v},       {"heal_v", &rt::RetouchOptions::heal_v},
    {"skin_v", &rt::RetouchOptions::skin_v},   {"matt_v", &rt::RetouchOptions::matt_v},
    {"dnb_v", &rt::RetouchOptions::dnb_v},     {"teeth_b", &rt::RetouchOptions::teeth_b},
    {"teeth_h", &rt::RetouchOptions::teeth_h}, {"eyes_v", &rt::RetouchOptions::eyes_v},
    {"vol_v", &rt::RetouchOptions::vol_v},
};

// Both answers travel from the worker to the UI thread as one message, so the window is updated
// once. An empty queue means the service gave no usable answer.
struct WindowStatus {
    std::optional<QueueState> queue;
    rt::RetouchRights rights;
};

// The service's queue (its own short-lived client, no lock) and, with new frames, the site's
// rights under the client lock.
void retouch_window_status_worker(const MailboxPtr<WindowStatus>& box,
                                  const api::SharedApiClient& client, std::uint64_t new_frames,
                                  std::uint64_t album_id) {
    WindowStatus status;
    // Stands when the site is not asked, with no client or no new frames, so that the window shows
    // no refusal that nobody gave.
    status.rights.allowed = true;
    if (client && client->client) {
        if (auto capacity = rt::retouch_capacity(api::settings_now(client).config))
            status.queue = QueueState{capacity->queue_len, capacity->running};
        if (new_frames > 0) {
            // Held for the rights check alone. A batch can keep this lock for a long time, and the
            // wait then falls on this worker, not on the UI thread.
            std::lock_guard lock(client->mutex);
            status.rights = rt::check_retouch_rights(*client->client, album_id, new_frames);
        }
    }
    // Put on every path, even without a client, since the poller on the UI thread waits for this
    // one message.
    box->put(std::move(status));
}

// Runs on the UI thread with the worker's answer. The cases go from the strongest down: an ended
// session, a check that failed, nothing to send, allowed, refused. Each one returns, so at most
// one of them writes the notice or the price.
void show_window_status(ShellContext& ctx, RetouchWindowView& view, const WindowStatus& status,
                        std::uint64_t new_frames, std::uint64_t album_id) {
    view.set_queue_text(queue_line(status.queue));
    const rt::RetouchRights& rights = status.rights;
    if (rights.session_ended) {
        view.set_notice_text(shell::SESSION_ENDED_TEXT);
        view.set_can_send(false);
        if (live_main(ctx) != nullptr)
            append_log(ctx, rights_session_ended_text());
        return;
    }
    // An unavailable check does not turn the send off: handle_retouch_send asks the site again at
    // the click and goes on to the confirmation even if that fails too.
    if (rights.error) {
        view.set_notice_text(fmt::format(
            "Проверка прав недоступна: {} — сервер проверит при обработке.", *rights.error));
        return;
    }
    // The site was not asked, so there is no price to show, and the notice set at opening has to
    // stay.
    if (new_frames == 0)
        return;
    if (rights.allowed) {
        view.set_price_text(rt::retouch_price_text(rights, new_frames));
        return;
    }
    // Only the notice changes here. The send button keeps its state, and a click repeats the
    // rights check and can get another answer.
    const std::string reason =
        rt::retouch_reason_text(rights.reason.value_or("неизвестная причина"));
    view.set_notice_text(fmt::format("Нельзя отправить: {} (заказ #{})", reason, album_id));
    if (live_main(ctx) != nullptr)
        append_log(ctx, fmt::format("AI Ретушь: сервер не разрешает отправку — {} (заказ #{}).",
                                    reason, album_id));
}

}  // namespace

// Starts from default options and overwrites the members listed in the two tables. On a destroyed
// window every switch reads false and every strength 0, so check alive() before saving the result,
// or those zeros replace the stored options.
rt::RetouchOptions read_window_options(const RetouchWindowView& view) {
    rt::RetouchOptions options;
    for (const FlagField& f : FLAGS)
        options.*f.field = view.flag(f.name);
    for (const ValueField& f : VALUES)
        options.*f.field = view.value(f.name);
    return options;
}

void apply_window_options(RetouchWindowView& view, const rt::RetouchOptions& options) {
    for (const FlagField& f : FLAGS)
        view.set_flag(f.name, options.*f.field);
    for (const ValueField& f : VALUES)
        view.set_value(f.name, options.*f.field);
}

void save_retouch_options(const std::filesystem::path& base_dir, const RetouchWindowView& view) {
    rt::save_retouch_options(base_dir, read_window_options(view));
}

// With 12 new and 0 processed frames the line is the first sentence alone, with 12 in it; with 12
// and 3, processed_part(3) is appended to it.
std::string frames_line(std::size_t new_frames, std::size_t processed) {
    std::string line =
        fmt::format("Новых к отправке: {}; из album\\jpg (оригиналы уйдут в jpg.bak).", new_frames);
    if (processed != 0)
        line += rt::processed_part(processed);
    return line;
}

// No answer and an idle service are told apart: an absent state gives the "does not answer" line,
// while a present one with length 0 and not running gives an empty string, which leaves the queue
// line blank.
std::string queue_line(const std::optional<QueueState>& queue) {
    if (!queue)
        return "Сервер ретуши не отвечает — проверим при отправке.";
    if (queue->running || queue->length > 0)
        return fmt::format("На сервере уже {} {} в очереди — будет ваша очередь.", queue->length,
                           text::count_form(queue->length, "кадр", "кадра", "кадров"));
    return {};
}

void open_retouch_window(ShellContext& ctx, const RetouchDeskPtr& rd,
                         const ops::ActiveOrder& order) {
    if (live_main(ctx) == nullptr || !ctx.engine)
        return;
    auto created = RetouchWindowView::create(*ctx.engine);
    if (!created) {
        append_log(ctx, fmt::format("Не удалось создать окно ретуши: {}", created.error()));
        return;
    }
    // Turned into a shared pointer because the autosave timer below keeps the view, while the
    // poller and the window's callbacks hold it weakly.
    std::shared_ptr<RetouchWindowView> view = std::move(*created);
    QQuickWindow* window = view->window();

    // Kept until the program quits: closing through the frame only hides it, so its timers
    // and options live on.
    keep_window(ctx, window);
    shell::keep_for_session(ctx, window);
    // The token leaves the open-dialog list in one of two ways: the close request below, or
    // confirm_send, which hides the window without a close request and so needs the token passed
    // to it.
    const std::uint32_t token = register_open_dialog(ctx);
    ShellWeak weak = ctx.weak_from_this();
    on_close_request(window, [weak, token] {
        if (auto c = weak.lock())
            unregister_open_dialog(*c, token);
    });

    // Applied before on_options_changed is connected, so loading the options cannot mark them
    // dirty and write them straight back.
    apply_window_options(*view, rt::load_retouch_options(ctx.base_folder));

    // Counted and priced as the send check will find them: the frames left to the studio go
    // no more than those waiting on the service.
    const rt::PendingCounts pending = rt::pending_counts(ctx.base_folder, order.album_id);
    const rt::RetouchSendCheck check =
        rt::check_listed_frames(order, ctx.base_folder, pending.waiting + pending.in_work);
    const std::size_t new_frames = check.frames.new_frames.size();
    const std::size_t processed = check.frames.processed_names.size();
    view->set_frames_text(frames_line(new_frames, processed));
    // The "no JPG files" notice needs every group to be empty, pending jobs included. With 0 new
    // and 5 processed frames the folder is plainly not empty, so the reason from the check is
    // shown instead.
    if (new_frames == 0 && processed == 0 && check.frames.unsure_names.empty() &&
        check.left_to_studio.empty() && pending.waiting + pending.in_work == 0)
        view->set_notice_text("В album\\jpg нет JPG-файлов — сначала соберите или скачайте фото.");
    else if (check.nothing)
        view->set_notice_text(*check.nothing);
    else if (!check.staying.empty())
        view->set_notice_text(check.staying);
    // Reflects the count at opening only. handle_retouch_send counts the frames again at the
    // click, as the folder may have changed by then.
    view->set_can_send(new_frames > 0);

    if (pending.waiting + pending.in_work != 0)
        view->set_server_status_text(rt::pending_line(pending.waiting, pending.in_work));

    // Shared by the worker and the poller, so either may finish last. The worker gets no view and
    // no context, because it runs off the UI thread and the window may be gone before it ends.
    auto box = std::make_shared<Mailbox<WindowStatus>>();
    api::SharedApiClient client = ctx.client;
    const std::uint64_t album_id = order.album_id;
    spawn_worker([box, client, new_frames, album_id] {
        retouch_window_status_worker(box, client, new_frames, album_id);
    });
    std::weak_ptr<RetouchWindowView> weak_view = view;
    poll_mailbox<WindowStatus>(box, rd->options.poll_ms,
                               [weak, weak_view, new_frames, album_id](WindowStatus status) {
                                   auto c = weak.lock();
                                   auto v = weak_view.lock();
                                   if (!c || !v || !v->alive())
                                       return;
                                   show_window_status(*c, *v, status, new_frames, album_id);
                               });

    // The signal only sets this flag and the timer does the writing. At the default period of 1000
    // ms, dragging a strength through 50 values within one period costs one write, not 50.
    auto dirty = std::make_shared<bool>(false);
    view->on_options_changed([dirty] { *dirty = true; });
    const std::filesystem::path base = ctx.base_folder;
    // Saves at once, without waiting for the timer. The dirty flag is left alone, so the next tick
    // may write the same options once more.
    view->on_save_options([weak_view, base] {
        if (auto v = weak_view.lock(); v && v->alive())
            save_retouch_options(base, *v);
    });
    RetouchSendContext send{order.folder, order.album_id, base, weak_view, client, weak, token};
    view->on_send([rd, send] { handle_retouch_send(rd, send); });

    // The view lives as long as its window: the autosave timer holds it.
    auto* autosave = new QTimer(window);
    autosave->setInterval(rd->options.autosave_ms);
    QObject::connect(autosave, &QTimer::timeout, autosave, [autosave, view, dirty, base] {
        if (!view->alive()) {
            autosave->stop();
            return;
        }
        if (!*dirty)
            return;
        *dirty = false;
        save_retouch_options(base, *view);
    });
    autosave->start();

    // Owned before it first appears; the placement below waits for its first layout.
    shell::attach_dialog_owner(ctx, window);
    window->show();
    if (!window->isVisible())
        fatal_stop("окно ретуши не показалось");
    QPointer<QQuickWindow> guard(window);
    // The window as context object cancels the call if the window is destroyed within the delay.
    // The context is held weakly, so a pending placement does not keep the shell alive.
    QTimer::singleShot(RETOUCH_PLACE_DELAY_MS, window, [weak, guard] {
        auto c = weak.lock();
        if (c && guard)
            place_dialog(*c, guard.data());
    });
}

}  // namespace kev::desktop::retouch
