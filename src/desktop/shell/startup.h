// Desktop start-up up to the event loop, and the handlers of the login form.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "desktop/shell/shell_context.h"

namespace kev::desktop::shell {

// The session check at start waits at most this long, so a hanging service never keeps the
// window from appearing for minutes.
inline constexpr std::chrono::milliseconds SESSION_CHECK_TIMEOUT{std::chrono::seconds(10)};

struct StartupOptions {
    // The command list, in display order.
    std::vector<CommandRow> command_rows;
    // Installs the other areas' hooks (commands, orders, updates) before the session check.
    std::function<void(ShellContext&)> install_hooks;
    std::chrono::milliseconds session_check_timeout = SESSION_CHECK_TIMEOUT;
};

// Creates the main window and fills it, creates the client, confirms the saved session, wires
// every callback, applies the test hooks and schedules the fit to the work area. The main
// window is not shown yet. A window that cannot be created stops the program.
ShellPtr start_desktop(const std::filesystem::path& base_folder, const StartupOptions& options);

// The session check (client lock held): the token's verdict by checktoken.
void run_session_check(ShellContext& ctx, const std::optional<std::string>& active_dir,
                       std::chrono::milliseconds timeout);

// Login form handlers.
void handle_login(ShellContext& ctx, const std::string& login, const std::string& password);
void handle_logout(ShellContext& ctx);
void handle_paste(ShellContext& ctx, int field);
// The paste rule over a clipboard text already read (absent: no Unicode text).
void paste_into_field(ShellContext& ctx, int field, std::optional<std::string> clipboard);

// Test hooks from the environment.
void apply_test_hooks(ShellContext& ctx);

// 150 ms after start: fits the main window into the work area and centres it.
void fit_main_window_to_work_area(ShellContext& ctx);
// The same, and every dialog still shown put back over the main window.
void fit_open_windows(ShellContext& ctx);
// Runs fit_open_windows whenever the primary screen's work area changes, or another screen
// becomes the primary one.
void follow_screen_changes(ShellContext& ctx);

}  // namespace kev::desktop::shell
