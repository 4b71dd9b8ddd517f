// The desktop's AI retouch: the retouch window (opening, options, server status, the send
// flow), the background batch with its poller and tray balloon, and what every order
// activation settles (unsent originals, the resume of earlier jobs, the background download
// of finished results every 300 s). UI thread only; workers hold the client lock.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "desktop/shell/desk_state.h"
#include "ops/engine/active_order.h"
#include "ops/engine/op_message.h"
#include "ops/retouch/options.h"
#include "ops/retouch/run.h"

namespace kev::desktop::shell {
struct ShellContext;
}

namespace kev::desktop::retouch {

class RetouchWindowView;

inline constexpr int RETOUCH_AUTOSAVE_PERIOD_MS = 1000;
inline constexpr int RETOUCH_PLACE_DELAY_MS = 150;
inline constexpr int RETOUCH_POLL_MS = 150;
inline constexpr int BACKGROUND_DOWNLOAD_PERIOD_MS = 300000;
// The `retouch` row while a run of the active order is in flight.
inline constexpr const char* RETOUCH_ROW_RUNNING = "выполняется…";

struct RetouchGlueOptions {
    ops::retouch::RetouchTimings timings;  // of the runs that a send starts
    int autosave_ms = RETOUCH_AUTOSAVE_PERIOD_MS;
    int poll_ms = RETOUCH_POLL_MS;
    int download_period_ms = BACKGROUND_DOWNLOAD_PERIOD_MS;
    // The tray balloon (title, text); tests record it.
    std::function<void(const std::string&, const std::string&)> balloon;
    // Called on the UI thread once an activation's resume has ended (at once when a run of
    // the order is in flight and no resume starts); tests wait on it.
    std::function<void()> activation_settled;
};

// BACKGROUND_DOWNLOAD_RUNNING: a background download's worker and poller are in flight.
inline std::atomic<bool> BACKGROUND_DOWNLOAD_RUNNING{false};

struct RetouchDesk {
    RetouchGlueOptions options;
    bool download_timer_started = false;
};
using RetouchDeskPtr = std::shared_ptr<RetouchDesk>;

// Wires the retouch into the desk: the `retouch` command and the test-window hook open the
// window, and every activation runs finish_order_activation.
RetouchDeskPtr install_retouch(shell::ShellContext& ctx, const shell::DeskPtr& desk,
                               RetouchGlueOptions options = {});

// A new retouch window for the order each call; earlier windows stay as they are.
void open_retouch_window(shell::ShellContext& ctx, const RetouchDeskPtr& rd,
                         const ops::ActiveOrder& order);

// The window's options to and from the stored form.
ops::retouch::RetouchOptions read_window_options(const RetouchWindowView& view);
void apply_window_options(RetouchWindowView& view, const ops::retouch::RetouchOptions& options);
void save_retouch_options(const std::filesystem::path& base_dir, const RetouchWindowView& view);

// "Новых к отправке: …" with the processed part when there is one.
std::string frames_line(std::size_t new_frames, std::size_t processed);
// The queue line from the service's capacity answer (absent: no usable answer).
struct QueueState {
    std::uint64_t length = 0;
    bool running = false;
};
std::string queue_line(const std::optional<QueueState>& queue);

// Starts the batch of a confirmed send of `frames` new frames; false when a run of the order
// is in flight. Once the batch holds the client it asks the site about the order again and
// sends nothing when the site no longer takes the sign-in: the wait for the client may outlast
// the session.
bool start_retouch_batch(shell::ShellContext& ctx, const RetouchDeskPtr& rd,
                         const ops::ActiveOrder& order, nlohmann::json chain,
                         const std::filesystem::path& base_dir, std::uint64_t frames);

// The first line of a text for the balloon: up to the first line feed, one carriage return
// before it removed.
std::string balloon_line(const std::string& text);

// Every activation: unsent originals back, the resume of the order's earlier jobs unless a
// run of it is in flight, and at the first one the background download with its timer.
void finish_order_activation(shell::ShellContext& ctx, const RetouchDeskPtr& rd,
                             const ops::ActiveOrder& order, bool first);

}  // namespace kev::desktop::retouch
