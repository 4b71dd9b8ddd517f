// Desktop start-up in its fixed order, the test hooks, and the fit to the work area.
#include <cstdlib>

#include <fmt/format.h>

#include <QCoreApplication>
#include <QTimer>

#include "api/state_files.h"
#include "desktop/shell/dialog_views.h"
#include "desktop/shell/qml_window.h"
#include "desktop/shell/shell_rules.h"
#include "desktop/shell/startup.h"
#include "platform/large_blocks.h"
#include "platform/qt/desktop_services.h"

namespace kev::desktop::shell {

namespace {

std::optional<std::string> env_text(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr) {
        return std::nullopt;
    }
    QString text = QString::fromUtf8(v);
    // Not valid UTF-8: ignored.
    if (us(text) != v) {
        return std::nullopt;
    }
    return std::string(v);
}

void install_callbacks(ShellContext& ctx) {
    ShellWeak weak = ctx.weak_from_this();
    MainWindowView& main = *ctx.main;
    auto with = [weak](auto fn) {
        return [weak, fn](auto&&... args) {
            if (auto c = weak.lock(); c && live_main(*c) != nullptr) {
                fn(*c, args...);
            }
        };
    };
    main.on_login(with([](ShellContext& c, const std::string& l, const std::string& p) {
        handle_login(c, l, p);
    }));
    main.on_logout(with([](ShellContext& c) { handle_logout(c); }));
    main.on_choose_order_folder(with([](ShellContext& c) {
        if (c.hooks.choose_order_folder)
            c.hooks.choose_order_folder(c);
    }));
    main.on_new_order(with([](ShellContext& c) {
        if (c.hooks.new_order)
            c.hooks.new_order(c);
    }));
    main.on_minimize(with([](ShellContext& c) { c.main->window()->showMinimized(); }));
    main.on_toggle_maximize(with([](ShellContext& c) {
        QWindow* w = c.main->window();
        if (w->visibility() == QWindow::Maximized) {
            w->showNormal();
        } else {
            w->showMaximized();
        }
    }));
    main.on_quit(with([](ShellContext& c) { handle_quit(c); }));
    main.on_move_window(with([](ShellContext& c, double a, double b) {
        // Requests a size of a × b logical pixels; the position stays.
        c.main->window()->resize(int(a), int(b));
    }));
    main.on_show_about(with([](ShellContext& c) { open_about_window(c); }));
    main.on_blocked_click(with([](ShellContext& c) { bring_dialogs_forward(c); }));
    main.on_check_updates(with([](ShellContext& c) {
        if (c.hooks.check_updates)
            c.hooks.check_updates(c);
    }));
    main.on_run_command(with([](ShellContext& c, int index) {
        if (c.hooks.run_command)
            c.hooks.run_command(c, index);
    }));
}

}  // namespace

void apply_test_hooks(ShellContext& ctx) {
    if (auto fake = env_text("KEVROLIN_FAKE_DIR")) {
        ctx.order_slot->set(ops::ActiveOrder{std::filesystem::path(*fake), 999});
        if (MainWindowView* main = live_main(ctx)) {
            main->set_order_title("FAKE-TMP");
        }
    }
    if (auto which = env_text("KEVROLIN_TESTWIN")) {
        ShellWeak weak = ctx.weak_from_this();
        QTimer::singleShot(700, ctx.main->window(), [weak, which = *which] {
            auto c = weak.lock();
            if (!c || live_main(*c) == nullptr) {
                return;
            }
            auto order = c->order_slot->get();
            if (!order) {
                return;
            }
            if (which == "tmpl" && c->hooks.open_album_template_dialog) {
                c->hooks.open_album_template_dialog(*c, *order);
            } else if (which == "retouch" && c->hooks.open_retouch_window) {
                c->hooks.open_retouch_window(*c, *order);
            }
        });
    }
}

void fit_main_window_to_work_area(ShellContext& ctx) {
    MainWindowView* main = live_main(ctx);
    if (main == nullptr) {
        return;
    }
    auto area = platform::primary_work_area();
    if (!area) {
        return;
    }
    QWindow* w = main->window();
    qreal s = w->devicePixelRatio();
    auto fit = fit_to_work_area({area->left, area->top, area->right, area->bottom},
                                int(w->width() * s), int(w->height() * s));
    if (!fit) {
        return;
    }
    if (fit->resize) {
        w->resize(int(fit->rect.w / s), int(fit->rect.h / s));
    }
    w->setPosition(int(fit->rect.x / s), int(fit->rect.y / s));
}

ShellPtr start_desktop(const std::filesystem::path& base_folder, const StartupOptions& options) {
    // The desktop runs for hours and one operation after another: what an operation freed
    // must not stay resident until the program ends.
    platform::return_large_blocks_to_system();
    auto ctx = std::make_shared<ShellContext>();
    ctx->base_folder = base_folder;
    ctx->engine = std::make_unique<QQmlEngine>();

    // The main window first: every later step fills or wires it.
    auto main = MainWindowView::create(*ctx->engine);
    if (!main) {
        fatal_stop("окно не создалось: " + main.error());
    }
    ctx->main = std::move(*main);
    // The command list.
    ctx->command_model = new CommandListModel(options.command_rows);
    ctx->main->set_commands(ctx->command_model);
    // The login form from the settings.
    if (auto login = api::settings_get(base_folder, "QuorLogin")) {
        ctx->main->set_login_name(*login);
        ctx->main->set_account_name(*login);
    }
    if (auto pass = api::settings_get(base_folder, "QuorPass")) {
        ctx->main->set_password(*pass);
    }
    // Paste works before the client exists.
    ShellWeak weak = ctx;
    ctx->main->on_paste_clipboard([weak](int field) {
        if (auto c = weak.lock(); c && live_main(*c) != nullptr) {
            handle_paste(*c, field);
        }
    });
    // The client, the order slot and the saved order folder.
    ctx->client = api::make_shared_api_client(api::ApiClient::create(base_folder));
    auto active_dir = api::settings_get(base_folder, "active_dir");
    // Said once: the next saved setting puts the damaged file aside and starts a new one.
    if (auto fault = api::setup_dat_fault(base_folder)) {
        append_log(*ctx, fmt::format("{} — выберите его заново (Файл → «Выбрать активный альбом»).",
                                     *fault));
    }
    if (options.install_hooks) {
        options.install_hooks(*ctx);
    }
    // The session check runs to its end before the event loop: the window first shows its answer.
    run_session_check(*ctx, active_dir, options.session_check_timeout);
    // The other callbacks only after the check: none of them may run before it has ended.
    install_callbacks(*ctx);
    // The test hooks. The helpers reach the main window through the context (live_main),
    // which holds it from the first step.
    apply_test_hooks(*ctx);
    // Closing the main window quits after hiding the kept windows.
    ctx->main->on_close_requested([weak] {
        auto c = weak.lock();
        if (!c) {
            return;
        }
        release_kept_windows(*c);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    });
    // Fit to the work area once the window has its size, and again whenever it changes.
    QTimer::singleShot(150, ctx->main->window(), [weak] {
        if (auto c = weak.lock()) {
            fit_main_window_to_work_area(*c);
        }
    });
    follow_screen_changes(*ctx);
    return ctx;
}

}  // namespace kev::desktop::shell
