#include "desktop/retouch/retouch_send.h"

#include <fmt/format.h>

#include "desktop/retouch/retouch_window_view.h"
#include "desktop/shell/background.h"
#include "desktop/shell/qml_window.h"
#include "desktop/shell/shell_rules.h"
#include "ops/engine/order_folder.h"
#include "ops/registry/operations.h"
#include "ops/retouch/frames.h"
#include "ops/retouch/options.h"
#include "ops/retouch/protocol.h"
#include "ops/retouch/rights.h"
#include "ops/retouch/send_check.h"

namespace kev::desktop::retouch {

using shell::answer_or_log_cancel;
using shell::append_log;
using shell::ConfirmRequest;
using shell::live_main;
using shell::Mailbox;
using shell::open_confirm_dialog;
using shell::poll_mailbox;
using shell::ShellContext;
using shell::spawn_worker;
using shell::unregister_open_dialog;

namespace rt = ops::retouch;

namespace {

constexpr const char* NOT_ACTIVE_TEXT =
    "Заказ этого окна больше не активный: результаты скачиваются только в активный заказ. "
    "Сделайте его активным и откройте окно ретуши заново.";
constexpr const char* RUNNING_TEXT =
    "Ретушь по этому заказу уже выполняется — дождитесь окончания.";

struct SendRequest {
    ops::ActiveOrder order;
    std::filesystem::path base_dir;
    nlohmann::json chain;
    std::uint64_t frames = 0;
};

void confirm_send(ShellContext& ctx, const RetouchDeskPtr& rd, RetouchWindowView& view,
                  std::uint32_t token, SendRequest request) {
    // Hidden, never closed: a close request would count as the user's cancel.
    unregister_open_dialog(ctx, token);
    if (view.window() != nullptr)
        view.window()->hide();

    auto pending = std::make_shared<std::optional<SendRequest>>(std::move(request));
    ConfirmRequest confirm;
    const std::string title(ops::operations().step("retouch"));
    confirm.title = title;
    confirm.text =
        "Ретушированные снимки вернутся с сервера и запишутся в папку оригинала поверх исходных "
        "файлов.";
    confirm.cancel_text = "Отмена";
    confirm.ok_text = "Выполнить";
    confirm.on_answer =
        answer_or_log_cancel(ctx.weak_from_this(), title, [rd, pending](ShellContext& c) {
            if (!pending->has_value())
                return;
            SendRequest req = std::move(**pending);
            pending->reset();
            if (!start_retouch_batch(c, rd, req.order, std::move(req.chain), req.base_dir,
                                     req.frames))
                append_log(c, "Ретушь уже отправлена предыдущим пакетом — дождитесь готовности.");
        });
    open_confirm_dialog(ctx, std::move(confirm));
}

}  // namespace

std::string rights_session_ended_text() {
    return fmt::format("AI Ретушь: права заказа не проверены: {}",
                       ApiError::unauthorized().display());
}

bool is_active_order(const ShellContext& ctx, const std::filesystem::path& folder,
                     std::uint64_t album_id) {
    const auto active = ctx.order_slot->get();
    return active && active->album_id == album_id && active->folder == folder;
}

void handle_retouch_send(const RetouchDeskPtr& rd, const RetouchSendContext& send) {
    auto view = send.window.lock();
    auto ctx = send.main.lock();
    if (!view || !view->alive() || !ctx)
        return;
    if (view->checking())
        return;
    // Back at the login view: nothing paid goes out until the studio has signed in again.
    if (!shell::signed_in(*ctx)) {
        view->set_notice_text(shell::SESSION_ENDED_TEXT);
        return;
    }
    // A moved order sends nothing, in the words every other step says it with: its folder
    // would otherwise list no frame at all.
    if (auto moved = ops::order_folder_moved_text(send.order_folder)) {
        view->set_notice_text(*moved);
        view->set_can_send(false);
        return;
    }
    // What a run would send now, or why nothing, in the words the run ends with.
    const rt::RetouchSendCheck check =
        rt::check_retouch_send(ops::ActiveOrder{send.order_folder, send.album_id}, send.base_dir);
    if (check.nothing) {
        view->set_notice_text(*check.nothing);
        view->set_can_send(false);
        return;
    }
    // A run writes its results only into the active order and holds the client all the while,
    // so a run of an order that is not active would wait out its whole limit.
    if (!is_active_order(*ctx, send.order_folder, send.album_id)) {
        view->set_notice_text(NOT_ACTIVE_TEXT);
        return;
    }
    if (rt::running_jobs_contains(send.album_id)) {
        view->set_notice_text(RUNNING_TEXT);
        return;
    }
    save_retouch_options(send.base_dir, *view);
    nlohmann::json chain = rt::build_retouch_chain(read_window_options(*view));
    view->set_checking(true);
    view->set_notice_text("");

    auto box = std::make_shared<Mailbox<rt::RetouchRights>>();
    const std::uint64_t album_id = send.album_id;
    const std::uint64_t count = check.frames.new_frames.size();
    api::SharedApiClient client = send.client;
    spawn_worker([box, client, album_id, count] {
        std::lock_guard lock(client->mutex);
        box->put(rt::check_retouch_rights(*client->client, album_id, count));
    });
    SendRequest request{ops::ActiveOrder{send.order_folder, send.album_id}, send.base_dir,
                        std::move(chain), count};
    auto held = std::make_shared<SendRequest>(std::move(request));
    poll_mailbox<rt::RetouchRights>(
        box, rd->options.poll_ms,
        [rd, weak_view = send.window, main = send.main, token = send.token, album_id,
         held](rt::RetouchRights rights) {
            auto c = main.lock();
            auto v = weak_view.lock();
            if (!c || live_main(*c) == nullptr || !v || !v->alive())
                return;
            if (rights.session_ended) {
                // Ends the session in the window: the check below then turns the send off.
                append_log(*c, rights_session_ended_text());
            } else if (rights.error) {
                append_log(
                    *c, fmt::format("Проверка прав недоступна: {} — сервер проверит при обработке.",
                                    *rights.error));
            } else if (!rights.allowed) {
                const std::string reason =
                    rt::retouch_reason_text(rights.reason.value_or("неизвестная причина"));
                v->set_checking(false);
                v->set_notice_text(
                    fmt::format("Отправке отказано: {} (заказ #{})", reason, album_id));
                append_log(*c,
                           fmt::format("AI Ретушь: отправка отменена сервером — {} (заказ #{}).",
                                       reason, album_id));
                return;
            }
            // The session ended while the site was asked (perhaps by this very answer).
            if (!shell::signed_in(*c)) {
                v->set_checking(false);
                v->set_notice_text(shell::SESSION_ENDED_TEXT);
                return;
            }
            confirm_send(*c, rd, *v, token, std::move(*held));
        });
}

}  // namespace kev::desktop::retouch
