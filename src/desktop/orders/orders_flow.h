// Order choice, folder set-up, activation and the rights re-check, on the UI thread; the
// network and file work runs on workers.
#pragma once

#include <filesystem>

#include "desktop/shell/desk_state.h"

namespace kev::desktop::shell {
struct ShellContext;
}

namespace kev::desktop::orders {

// "Новый заказ": a new order-choice window with its own fetch, cache and handlers.
void open_orders_window(shell::ShellContext& ctx, const shell::DeskPtr& desk);

// Logs "Активирую каталог {}…" and checks the folder on a worker; only the latest
// activation's result is applied.
void activate_order(shell::ShellContext& ctx, const shell::DeskPtr& desk,
                    const std::filesystem::path& folder);

// MainWindow.choose_order_folder.
void handle_choose_order_folder(shell::ShellContext& ctx, const shell::DeskPtr& desk);

// After the service came back: re-checks the current active order's rights. A result is
// dropped when another activation has started or the active order changed meanwhile.
void start_rights_recheck(shell::ShellContext& ctx, const shell::DeskPtr& desk);

}  // namespace kev::desktop::orders
