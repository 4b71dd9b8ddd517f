// The poller of a job that runs beside the shell's operations (a retouch batch, a background
// download): Log lines to the operations log (with an optional label), Status lines to a
// command row, and the Done to the log, the row and optionally a tray balloon.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "desktop/shell/shell_context.h"
#include "ops/engine/op_message.h"

namespace kev::desktop::retouch {

struct BackgroundJobPoller {
    std::optional<std::string> label;
    std::optional<std::string> command_id;
    std::atomic<bool>* guard = nullptr;  // cleared at Done
    bool balloon = false;
    // The job's order: its row statuses show only while that order is the active one.
    std::optional<std::uint64_t> album_id;
};

using BalloonFn = std::function<void(const std::string& title, const std::string& text)>;

// Drains the receiver every period_ms on the UI thread until its Done, or until the main
// window is gone.
void poll_background_job(shell::ShellContext& ctx, ops::OpReceiver receiver,
                         BackgroundJobPoller poller, int period_ms, BalloonFn balloon);

// "Kevrolin · ретушь" with the first line of the text, cut at 255 UTF-16 units.
void show_tray_balloon(const BalloonFn& balloon, const std::string& text);

}  // namespace kev::desktop::retouch
