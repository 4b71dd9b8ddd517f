// The start-up session check, sign-in on a worker, sign-out and the paste shortcut.
#include <cstdint>
#include <system_error>

#include <fmt/format.h>

#include "api/state_files.h"
#include "desktop/shell/qml_window.h"
#include "desktop/shell/shell_rules.h"
#include "desktop/shell/startup.h"
#include "platform/qt/desktop_services.h"
#include "util/file_io.h"

namespace kev::desktop::shell {

namespace {

constexpr const char* SIGN_IN_PROMPT =
    "Введите логин и пароль для входа в свою учётную запись Vistrel.";

void remove_quietly(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
}

// login.name is written by every sign-in, the command line's too; it names the account whose
// token the session holds. A file that is missing, empty, not a plain file or too long for a
// login gives nothing.
std::optional<std::string> last_login_name(const std::filesystem::path& base) {
    constexpr std::uintmax_t LONGEST = 1024;
    const std::filesystem::path file = base / "login.name";
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(file, ec);
    if (ec || size == 0 || size > LONGEST) {
        return std::nullopt;
    }
    auto text = fileio::read_file(file);
    if (!text) {
        return std::nullopt;
    }
    std::string name = std::move(text).value();
    // A line end added by hand is not part of the login.
    while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) {
        name.pop_back();
    }
    if (name.empty()) {
        return std::nullopt;
    }
    return name;
}

// The session goes on: the account it belongs to, where a sign-in has named it.
void show_session_account(ShellContext& ctx, MainWindowView& main) {
    if (auto name = last_login_name(ctx.base_folder)) {
        main.set_account_name(*name);
    }
}

void activate_saved(ShellContext& ctx, const std::optional<std::string>& active_dir) {
    if (active_dir && !active_dir->empty() && ctx.hooks.activate_order) {
        ctx.hooks.activate_order(ctx, std::filesystem::path(*active_dir));
    }
}

}  // namespace

void run_session_check(ShellContext& ctx, const std::optional<std::string>& active_dir,
                       std::chrono::milliseconds timeout) {
    MainWindowView* main = live_main(ctx);
    if (main == nullptr || !ctx.client) {
        return;
    }
    bool confirmed = false;
    bool rejected = false;
    std::optional<std::string> failure;
    {
        std::lock_guard lock(ctx.client->mutex);
        api::ApiClient& client = *ctx.client->client;
        // A kevrolin.json that names no usable address is what the studio must mend first;
        // the session waits, untouched, until the program can ask the service about it.
        if (client.refusal()) {
            append_log(ctx, *client.refusal());
            // The log lies behind the login card: the card says it at once.
            main->set_login_error(*client.refusal());
            return;
        }
        if (!client.token()) {
            client.load_token();
        }
        if (!client.token()) {
            append_log(ctx, SIGN_IN_PROMPT);
            return;
        }
        const std::string token = *client.token();
        http::Request request =
            api::build_api_request(client, "POST", client.site_base() + "/checktoken",
                                   nlohmann::json{{"token", token}}, client.token());
        request.timeout = timeout;
        auto reply = client.send_and_parse(request);
        if (!reply) {
            failure = reply.error().top();
        } else if (checktoken_confirms(*reply)) {
            confirmed = true;
        } else {
            rejected = true;
            remove_quietly(client.token_path());
            client.clear_token();
        }
    }
    if (failure) {
        main->set_logged_in(true);
        show_session_account(ctx, *main);
        append_log(ctx, fmt::format("Сервер не отвечает ({}). Сессию сохраняю; проверю при связи.",
                                    *failure));
        activate_saved(ctx, active_dir);
    } else if (confirmed) {
        main->set_logged_in(true);
        show_session_account(ctx, *main);
        append_log(ctx, "Сессия подтверждена сервером.");
        if (ctx.hooks.check_updates_at_startup && !ctx.startup_update_check_done) {
            ctx.startup_update_check_done = true;
            ctx.hooks.check_updates_at_startup(ctx);
        }
        activate_saved(ctx, active_dir);
    } else if (rejected) {
        append_log(ctx, SIGN_IN_PROMPT);
    }
}

void handle_login(ShellContext& ctx, const std::string& login, const std::string& password) {
    MainWindowView* main = live_main(ctx);
    if (main == nullptr) {
        return;
    }
    main->set_login_busy(true);
    main->set_login_error("");
    ShellWeak weak = ctx.weak_from_this();
    spawn_worker([weak, login, password, base = ctx.base_folder, client = ctx.client,
                  generation = ctx.session_generation] {
        Result<void, std::string> result;
        {
            std::lock_guard lock(client->mutex);
            // The file may have been mended, or broken, while the window stayed open.
            client->client->reread_settings();
            result = client->client->login(login, password);
            if (result) {
                generation->fetch_add(1);
                (void)fileio::write_file_atomic(base / "login.name", login);
                api::settings_set(base, "QuorLogin", login);
                api::settings_set(base, "QuorPass", password);
            }
        }
        post_to_ui([weak, result = std::move(result), login] {
            auto shell = weak.lock();
            MainWindowView* main_view = shell ? live_main(*shell) : nullptr;
            if (main_view == nullptr) {
                return;
            }
            main_view->set_login_busy(false);
            if (!result) {
                main_view->set_login_error(result.error());
                return;
            }
            main_view->set_logged_in(true);
            main_view->set_account_name(login);
            append_log(*shell, fmt::format("Вход выполнен: {}", login));
            if (shell->hooks.check_updates_at_startup && !shell->startup_update_check_done) {
                shell->startup_update_check_done = true;
                shell->hooks.check_updates_at_startup(*shell);
            }
        });
    });
}

void handle_logout(ShellContext& ctx) {
    MainWindowView* main = live_main(ctx);
    if (main == nullptr || !ctx.client) {
        return;
    }
    // The file goes at once; the in-memory token is cleared when the lock is free, unless a
    // newer sign-in has happened by then. A running operation may hold the lock for hours.
    std::uint64_t generation = ctx.session_generation->fetch_add(1) + 1;
    auto clear = [client = ctx.client, gen = ctx.session_generation, generation] {
        if (gen->load() == generation) {
            client->client->clear_token();
        }
    };
    remove_quietly(ctx.client->client->token_path());
    std::unique_lock lock(ctx.client->mutex, std::try_to_lock);
    if (lock.owns_lock()) {
        clear();
    } else {
        spawn_worker([client = ctx.client, clear] {
            std::lock_guard wait(client->mutex);
            clear();
        });
    }
    main->set_logged_in(false);
    main->set_account_name("");
    append_log(ctx, "Вы вышли из учётной записи. Введите логин и пароль, чтобы продолжить.");
    leave_work_area(ctx);
}

void paste_into_field(ShellContext& ctx, int field, std::optional<std::string> clipboard) {
    MainWindowView* main = live_main(ctx);
    if (main == nullptr || field == 0 || !clipboard) {
        return;
    }
    auto text = paste_text(std::move(*clipboard));
    if (!text) {
        return;
    }
    if (field == 1) {
        main->set_login_name(main->login_name() + *text);
    } else {
        main->set_password(main->password() + *text);
    }
}

void handle_paste(ShellContext& ctx, int field) {
    if (field == 0) {
        return;
    }
    paste_into_field(ctx, field, platform::clipboard_text());
}

}  // namespace kev::desktop::shell
