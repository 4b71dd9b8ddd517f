// The state that the command and order areas of the desktop share: the pickers (native
// dialogs, replaced in tests), the operation table, the activation counter and the
// operations waiting for the running one. UI thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "ops/catalog/server_catalog.h"
#include "ops/engine/active_order.h"
#include "ops/engine/op_task.h"
#include "ops/registry/operations.h"

class QWindow;

namespace kev::desktop::shell {

struct ShellContext;

struct Pickers {
    // A folder, or nothing when the user cancels; the dialog opens in start.
    std::function<std::optional<std::filesystem::path>(
        QWindow* parent, const std::string& title, const std::filesystem::path& start)>
        folder;
    // A file with the given extension (one filter of that name), or nothing on cancel; the
    // dialog opens in start.
    std::function<std::optional<std::filesystem::path>(
        QWindow* parent, const std::string& title, const std::filesystem::path& start,
        const std::string& filter_name, const std::string& extension)>
        file;
};

struct DeskAreaOptions {
    Pickers pickers;
    // The operations that the commands start: the program's own table, or a test's.
    const ops::OpRegistry* operations = &ops::operations();
    // The longest getcat reply that the catalog restore's choice reads.
    std::uint64_t getcat_max_bytes = ops::catalog::MAX_GETCAT_BYTES;
    int deferred_poll_ms = 150;
};

// An accepted confirmation whose operation waits for the running one to end.
struct DeferredStart {
    ops::ActiveOrder order;
    std::string title;
    bool silent = false;
    ops::OpTask task;
};

struct DeskState {
    DeskAreaOptions options;
    // Every activation and re-check takes a number; only the latest one's result applies.
    std::uint64_t activation_generation = 0;
    std::deque<DeferredStart> deferred;
    bool deferred_timer_running = false;
    // Steps that run after every successful activation (first: once per run); none yet.
    std::function<void(const ops::ActiveOrder& order, bool first)> after_activation;
    // Runs when an activation makes another order active than before, ahead of its rights
    // reaching the rows: what the rows showed of the order before is not this one's.
    std::function<void(ShellContext&, std::uint64_t album_id)> order_changed;
    bool activated_once = false;
    // Commands that open a window of their own, by command id, with the active order.
    std::map<std::string, std::function<void(ShellContext&, const ops::ActiveOrder&)>, std::less<>>
        window_commands;
};

using DeskPtr = std::shared_ptr<DeskState>;

}  // namespace kev::desktop::shell
