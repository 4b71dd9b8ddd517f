// The send flow of one retouch window: the frames and the options at the click, the chain,
// the site's rights check on a worker, the confirmation, and the start of the batch.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "api/shared_api_client.h"
#include "desktop/retouch/retouch_glue.h"
#include "desktop/shell/shell_context.h"

namespace kev::desktop::retouch {

// What the send callback of one window keeps: the order the window was opened for, the base
// folder, the windows (weakly), the client and the window's dialog token.
struct RetouchSendContext {
    std::filesystem::path order_folder;
    std::uint64_t album_id = 0;
    std::filesystem::path base_dir;
    std::weak_ptr<RetouchWindowView> window;
    api::SharedApiClient client;
    shell::ShellWeak main;
    std::uint32_t token = 0;
};

// What the log says when the site ended the session as the window asked about the order's
// rights: the line ends the session in the window, and nothing is offered to send.
std::string rights_session_ended_text();

// RetouchWindow.send.
void handle_retouch_send(const RetouchDeskPtr& rd, const RetouchSendContext& send);

// The window's order is the active one now (a run downloads its results only then).
bool is_active_order(const shell::ShellContext& ctx, const std::filesystem::path& folder,
                     std::uint64_t album_id);

}  // namespace kev::desktop::retouch
