/*
 * Takes an order from the list window to being the active one. A chosen row gets a folder from the
 * picker, a worker sets that folder up, and activate_order checks its rights and puts folder and
 * album id into order_slot; choosing an existing folder joins at activate_order. Slow work runs on
 * workers and its answers come back to the UI thread, where the shell, desk or view may be gone by
 * then, so they are held weakly and looked up again. The desk's activation_generation decides
 * whether a rights answer still counts.
 */
#include "desktop/orders/orders_flow.h"

#include <functional>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "api/state_files.h"
#include "desktop/orders/order_list.h"
#include "desktop/orders/order_rights.h"
#include "desktop/orders/orders_window_view.h"
#include "desktop/shell/background.h"
#include "desktop/shell/picker_start.h"
#include "desktop/shell/qml_window.h"
#include "desktop/shell/shell_context.h"
#include "util/shown_text.h"

namespace kev::desktop::orders {

using shell::append_log;
using shell::DeskPtr;
using shell::DeskState;
using shell::fatal_stop;
using shell::keep_window;
using shell::live_main;
using shell::Mailbox;
using shell::MainWindowView;
using shell::on_close_request;
using shell::on_ui_thread;
using shell::poll_mailbox;
using shell::post_to_ui;
using shell::register_open_dialog;
using shell::schedule_place_dialog;
using shell::shell_for_answer;
using shell::ShellContext;
using shell::ShellWeak;
using shell::spawn_worker;
using shell::store_order_rights;
using shell::unregister_open_dialog;

namespace {

using AlbumsResult = Result<std::vector<api::Album>, std::string>;
using RightsResult = Result<OrderRights, std::string>;
using Cache = std::shared_ptr<std::vector<api::Album>>;

// Checks the rights of the order in folder on a worker; back on the UI thread, hands the answer
// to on_answer while the shell, the desk and the main window are all still there.
void check_rights_then(ShellContext& ctx, const DeskPtr& desk, const std::filesystem::path& folder,
                       std::function<void(const std::shared_ptr<ShellContext>&, const DeskPtr&,
                                          MainWindowView*, const RightsResult&)>
                           on_answer) {
    // The worker gets its own client pointer and weak references instead of ctx and desk, which
    // may end while it runs.
    api::SharedApiClient client = ctx.client;
    ShellWeak weak = ctx.weak_from_this();
    std::weak_ptr<DeskState> weak_desk = desk;
    spawn_worker([client, folder, weak, weak_desk, on_answer = std::move(on_answer)]() {
        RightsResult result = [&]() {
            // Held for the whole check. A retouch batch holds the same mutex for its entire run,
            // so the answer can arrive much later; callers must compare what was active at the
            // start with what is active now.
            std::lock_guard lock(client->mutex);
            return check_order_rights(*client->client, folder);
        }();
        post_to_ui([weak, weak_desk, on_answer, result = std::move(result)]() {
            auto shell = weak.lock();
            auto live_desk = weak_desk.lock();
            if (!shell || !live_desk)
                return;
            MainWindowView* main_view = live_main(*shell);
            if (main_view == nullptr)
                return;
            on_answer(shell, live_desk, main_view, result);
        });
    });
}

void show_rights(MainWindowView& main, const OrderRights& rights) {
    main.set_order_title(rights.order_title);
    main.set_order_details(rights.order_details);
    main.set_order_tariff(rights.order_tariff);
}

void start_folder_init(ShellContext& ctx, const DeskPtr& desk, const api::Album& album,
                       const std::filesystem::path& folder) {
    using InitResult = Result<void, std::string>;
    // The worker only fills the mailbox. The log line and the activation happen in the poll's
    // callback, because activate_order changes desk and window state.
    auto box = std::make_shared<Mailbox<InitResult>>();
    spawn_worker([box, album, folder]() { box->put(init_order_folder(album, folder)); });
    ShellWeak weak = ctx.weak_from_this();
    poll_mailbox<InitResult>(box, 150, [weak, desk, folder](InitResult r) {
        auto shell = shell_for_answer(weak, r ? nullptr : &r.error());
        if (!shell)
            return;
        append_log(*shell, fmt::format("Инициализирован каталог {}", folder.string()));
        // Runs last because the rights check reads album.info, which init_order_folder has to
        // write first. The generation is raised here and not when the set-up starts, so this
        // activation supersedes one requested while the folders were being created.
        activate_order(*shell, desk, folder);
    });
}

void handle_order_chosen(ShellContext& ctx, const DeskPtr& desk,
                         const std::shared_ptr<OrdersWindowView>& view, const Cache& cache,
                         std::uint32_t token, int index) {
    if (!view->alive())
        return;
    const OrderRow* row = view->row(index);
    if (row == nullptr)
        return;
    // The index counts the rows now shown, which a search may have narrowed, so it must not index
    // the cache. If a search leaves one row, its index is 0 even when its album sits at position 5
    // of the cache; the row's id finds the right album.
    const api::Album* found = find_order(*cache, parse_row_id(row->id));
    if (found == nullptr)
        return;
    // Album and title are copied before the picker opens. Both pointers lead into data that a new
    // search or an arriving list replaces, and they would dangle if events run while the picker is
    // up.
    const api::Album album = *found;
    const std::string title = row->title;
    auto folder = desk->options.pickers.folder(view->window(),
                                               fmt::format("Куда сохранить заказ «{}»", title),
                                               shell::order_picker_start(ctx.base_folder));
    // A cancelled picker leaves the orders window open and registered, so another order can be
    // chosen.
    if (!folder)
        return;
    unregister_open_dialog(ctx, token);
    // Asked for again, since the window may have gone while the picker was open. Hiding comes
    // first because deleteLater acts only once control is back in the event loop.
    if (QQuickWindow* w = view->window()) {
        w->hide();
        w->deleteLater();
    }
    start_folder_init(ctx, desk, album, *folder);
}

}  // namespace

void open_orders_window(ShellContext& ctx, const DeskPtr& desk) {
    // Also a precondition for the code below, which creates and shows a window.
    if (!on_ui_thread() || live_main(ctx) == nullptr)
        return;
    auto created = OrdersWindowView::create(*ctx.engine);
    if (!created)
        fatal_stop("окно заказов");
    std::shared_ptr<OrdersWindowView> view = std::move(created).value();
    QQuickWindow* window = view->window();

    keep_window(ctx, window);
    shell::keep_for_session(ctx, window);
    const std::uint32_t token = register_open_dialog(ctx);
    ShellWeak weak = ctx.weak_from_this();
    // Turns null by itself when the window is destroyed, so the close handler cannot delete it
    // twice.
    QPointer<QQuickWindow> weak_window(window);
    on_close_request(window, [weak, token, weak_window]() {
        if (auto shell = weak.lock())
            unregister_open_dialog(*shell, token);
        // A hidden orders window is never shown again.
        if (weak_window)
            weak_window->deleteLater();
    });

    view->set_loading(true);
    view->set_orders({});
    // One vector shared by the fetch, the search and the choice. The fetch assigns into it and
    // does not swap the pointer, so handlers connected while it was still empty see the orders
    // afterwards.
    Cache cache = std::make_shared<std::vector<api::Album>>();

    auto box = std::make_shared<Mailbox<AlbumsResult>>();
    api::SharedApiClient client = ctx.client;
    spawn_worker([box, client]() {
        AlbumsResult result = [&]() -> AlbumsResult {
            std::lock_guard lock(client->mutex);
            auto page = client->client->albums(1);
            // Turns the API error into its top text, so the mailbox carries a plain string.
            if (!page)
                return fail(page.error().top());
            return std::move(page).value();
        }();
        box->put(std::move(result));
    });
    std::weak_ptr<OrdersWindowView> weak_view = view;
    poll_mailbox<AlbumsResult>(box, 150, [weak, weak_view, cache](AlbumsResult r) {
        auto live_view = weak_view.lock();
        // An answer for a window that has been closed is dropped without a log line.
        if (!live_view || !live_view->alive())
            return;
        live_view->set_loading(false);
        if (!r) {
            const std::string line =
                fmt::format("Не удалось получить список заказов: {}", r.error());
            // The window gets the text passed through shown_text, the log below gets the line as
            // built.
            live_view->set_error_text(text::shown_text(line));
            auto shell = weak.lock();
            if (shell && live_main(*shell) != nullptr) {
                append_log(*shell, line);
                // The login view is back (this error may have ended the session): the list
                // would only cover its form, and choosing an order needs the session.
                if (!shell::signed_in(*shell) && live_view->alive() &&
                    live_view->window()->isVisible())
                    live_view->window()->close();
            }
            return;
        }
        *cache = orders_in_work(std::move(r).value());
        // Rows are built from the filtered cache, so each id shown can be found there again when
        // it is chosen.
        live_view->set_orders(build_order_rows(*cache));
    });

    // The handlers hold the view; they die with the window.
    view->on_search_changed([weak_view, cache](const std::string& text) {
        // Filters the full cache and not the rows on display, so shortening the search text brings
        // orders back. Before the fetch has answered the cache is empty and so is the result.
        if (auto live_view = weak_view.lock())
            live_view->set_orders(build_order_rows(search_orders(*cache, text)));
    });
    // This strong copy of the view keeps it alive once open_orders_window returns; the fetch and
    // search closures hold it weakly.
    view->on_order_chosen([weak, desk, view, cache, token](int index) {
        if (auto shell = weak.lock())
            handle_order_chosen(*shell, desk, view, cache, token, index);
    });

    schedule_place_dialog(ctx, window);
    window->show();
    if (!window->isVisible())
        fatal_stop("окно заказов не показалось");
}

void activate_order(ShellContext& ctx, const DeskPtr& desk, const std::filesystem::path& folder) {
    append_log(ctx, fmt::format("Активирую каталог {}…", folder.string()));
    // Numbers this request. If folders A and B are activated in turn as 4 and 5, A's answer finds
    // the counter at 5 and is dropped, whichever check finishes first.
    const std::uint64_t generation = ++desk->activation_generation;
    check_rights_then(
        ctx, desk, folder,
        [folder, generation](const std::shared_ptr<ShellContext>& shell, const DeskPtr& live_desk,
                             MainWindowView* main, const RightsResult& result) {
            // A later activation was asked for: this answer is no longer what the user wants.
            if (generation != live_desk->activation_generation)
                return;
            if (!result) {
                // A failed check changes nothing else: the previous order stays active with its
                // rights and its saved active_dir.
                append_log(*shell, fmt::format("ОШИБКА: {}", result.error()));
                return;
            }
            const OrderRights& rights = result.value();
            // Must be read before the slot is set below, or the comparison would see the new order
            // on both sides. With album 7 active, activating 9 calls order_changed with 9, while
            // activating 7 again does not call it.
            const std::optional<ops::ActiveOrder> before = shell->order_slot->get();
            if ((!before || before->album_id != rights.album_id) && live_desk->order_changed)
                live_desk->order_changed(*shell, rights.album_id);
            store_order_rights(*shell, rights.tariff);
            const ops::ActiveOrder order{folder, rights.album_id};
            shell->order_slot->set(order);
            ops::CURRENT_ALBUM_ID.store(rights.album_id);
            show_rights(*main, rights);
            // Saved only after the check succeeded, so a refused folder does not replace the
            // remembered one.
            api::settings_set(shell->base_folder, "active_dir", folder.string());
            append_log(*shell, fmt::format("Готово: {}\n{}\n{}", rights.order_title,
                                           rights.order_details, rights.order_tariff));
            // True for the first activation that succeeds; failed attempts return earlier and do
            // not use it up. The retouch starts its download timer on it.
            const bool first = !live_desk->activated_once;
            live_desk->activated_once = true;
            // Called last, when slot, rights and window already describe the new order.
            if (live_desk->after_activation)
                live_desk->after_activation(order, first);
        });
}

void handle_choose_order_folder(ShellContext& ctx, const DeskPtr& desk) {
    MainWindowView* main = live_main(ctx);
    if (main == nullptr)
        return;
    auto folder = desk->options.pickers.folder(main->window(),
                                               "Выберите каталог заказа (с файлом album.info)",
                                               shell::order_picker_start(ctx.base_folder));
    if (!folder) {
        append_log(ctx, "Выбор каталога отменён (Esc).");
        return;
    }
    activate_order(ctx, desk, *folder);
}

void start_rights_recheck(ShellContext& ctx, const DeskPtr& desk) {
    // The order that is active now, not whatever folder the ended operation ran on.
    const std::optional<ops::ActiveOrder> order = ctx.order_slot->get();
    if (!order)
        return;
    // Read without raising it: a re-check must not cancel an activation that is still in flight.
    const std::uint64_t generation = desk->activation_generation;
    const std::filesystem::path folder = order->folder;
    check_rights_then(
        ctx, desk, folder,
        [folder, generation](const std::shared_ptr<ShellContext>& shell, const DeskPtr& live_desk,
                             MainWindowView* main, const RightsResult& result) {
            const auto now = shell->order_slot->get();
            // The generation alone is not enough. Suppose activation 4 of folder B is pending
            // while A is still in the slot: the re-check notes 4 and A, then B is applied. The
            // generation still matches, but the folder differs, so A's rights are not stored over
            // B's.
            if (generation != live_desk->activation_generation || !now || now->folder != folder)
                return;
            if (!result) {
                // The rights stored earlier stay in force when the re-check fails.
                append_log(*shell,
                           fmt::format("Проверка прав после связи не прошла: {}", result.error()));
                return;
            }
            store_order_rights(*shell, result->tariff);
            show_rights(*main, *result);
            append_log(*shell, "Связь есть — права и тариф проверены заново.");
        });
}

}  // namespace kev::desktop::orders
