// The state that the command and order areas of the desktop share: the pickers (native
// dialogs, replaced in tests), the catalog operations, the activation counter and the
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

#include <nlohmann/json.hpp>

#include "api/api_client.h"
#include "api/records.h"
#include "ops/catalog/catalog_operations.h"
#include "ops/engine/active_order.h"
#include "ops/engine/op_task.h"
#include "util/result.h"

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

using ops::catalog::CatalogSummary;

// The teachers' catalog operations, run on workers that hold the client lock. Each returns
// its final result (success or error text). Empty ones leave their commands unfinished.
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

struct DeskAreaOptions {
    Pickers pickers;
    CatalogOps catalog;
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
    bool activated_once = false;
    // Commands that open a window of their own, by command id, with the active order.
    std::map<std::string, std::function<void(ShellContext&, const ops::ActiveOrder&)>, std::less<>>
        window_commands;
};

using DeskPtr = std::shared_ptr<DeskState>;

}  // namespace kev::desktop::shell
