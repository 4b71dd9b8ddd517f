// The state of the command, order and update areas of the desktop, shared by their hooks:
// the pickers (native dialogs, replaced in tests), the activation counter, the operations
// waiting for the running one, and the update controller. UI thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "api/api_client.h"
#include "api/records.h"
#include "desktop/update/update_controller.h"
#include "ops/engine/active_order.h"
#include "ops/engine/op_task.h"
#include "util/result.h"

class QWindow;

namespace kev::desktop {

struct Pickers {
    // A folder, or nothing when the user cancels.
    std::function<std::optional<std::filesystem::path>(QWindow* parent, const std::string& title)>
        folder;
    // A file with the given extension (one filter of that name), or nothing on cancel.
    std::function<std::optional<std::filesystem::path>(QWindow* parent, const std::string& title,
                                                       const std::string& filter_name,
                                                       const std::string& extension)>
        file;
};

// Native folder picker: the title, the parent window, no filters, no start folder.
std::optional<std::filesystem::path> native_folder_dialog(QWindow* parent,
                                                          const std::string& title);
// Native file-open picker over the parent window with one filter.
std::optional<std::filesystem::path> native_file_dialog(QWindow* parent, const std::string& title,
                                                        const std::string& filter_name,
                                                        const std::string& extension);

// The teachers' catalog operations, run on workers that hold the client lock. Each returns
// its final result (success or error text). Empty until the catalog area is built; the
// catalog commands answer as unfinished meanwhile.
struct CatalogSummary {
    std::uint64_t cities = 0;
    std::uint64_t schools = 0;
    std::uint64_t teachers = 0;
    std::uint64_t photos = 0;
    bool has_catalog_files = false;
};
struct CatalogOps {
    std::function<Result<CatalogSummary, std::string>(const std::filesystem::path& catalog,
                                                      const nlohmann::json& getcat_reply)>
        restore_summary;
    std::function<Result<std::string, std::string>(
        api::ApiClient&, const std::filesystem::path& catalog, bool merge, const ops::OpSender&)>
        restore;
    std::function<Result<std::string, std::string>(
        api::ApiClient&, const std::filesystem::path& catalog,
        std::optional<std::uint64_t> album_id, const ops::OpSender&)>
        sync;
    std::function<Result<std::string, std::string>(
        api::ApiClient&, const std::filesystem::path& catalog, const api::Album& album,
        const std::filesystem::path& folder, const ops::OpSender&)>
        refill;
};

struct DeskOptions {
    Pickers pickers;
    CatalogOps catalog;
    // Empty location: taken from the client's configuration at install.
    update::UpdateSource update_source;
    update::UpdateTimings update_timings;
    update::UpdateHooks update_overrides;  // own_pid and start_script for tests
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
    DeskOptions options;
    // Every activation and re-check takes a number; only the latest one's result applies.
    std::uint64_t activation_generation = 0;
    std::deque<DeferredStart> deferred;
    bool deferred_timer_running = false;
    std::shared_ptr<update::UpdateController> updates;
    // Steps of later areas run after every successful activation (first: once per run).
    std::function<void(const ops::ActiveOrder& order, bool first)> after_activation;
    bool activated_once = false;
};

using DeskPtr = std::shared_ptr<DeskState>;

}  // namespace kev::desktop
