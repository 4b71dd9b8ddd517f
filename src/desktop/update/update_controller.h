// The desktop side of self-update: the checks (automatic once per run, manual on demand),
// the offer, waiting for a running operation, the download and the install. UI thread only;
// the network work runs on workers and comes back through polled mailboxes.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "ops/update/update_core.h"

namespace kev::desktop::update {

using ops::update::UpdateSource;

// Where updates come from as of now: asked when each check and each download starts, so that
// settings mended while the window is open count; an error is the text to show in place of a
// request.
using SourceNow = std::function<Result<UpdateSource, std::string>()>;

// What the controller needs of the shell. Every hook runs on the UI thread.
struct UpdateHooks {
    std::function<void(const std::string&)> log;  // append_log
    std::function<bool()> window_alive;           // the main window still exists
    std::function<bool()> busy;                   // MainWindow.busy
    // Opens a confirm dialog (title, text, cancel text, ok text); answered(ok) runs once.
    std::function<void(const std::string& title, const std::string& text, const std::string& cancel,
                       const std::string& ok, std::function<void(bool)> answered)>
        confirm;
    // Hides the kept windows and quits the event loop.
    std::function<void()> quit;
    // The process id the update script waits for (the running program).
    std::function<long()> own_pid;
    // Starts the script; start_update_script when empty (tests replace it).
    std::function<Result<void, std::string>(const std::filesystem::path& script,
                                            const std::filesystem::path& download,
                                            const std::filesystem::path& program, long pid)>
        start_script;
};

struct UpdateTimings {
    int check_poll_ms = 200;
    int download_poll_ms = 300;
    int idle_poll_ms = 3000;
};

inline constexpr const char* OFFER_TITLE = "Обновление программы";

class UpdateController : public std::enable_shared_from_this<UpdateController> {
  public:
    static std::shared_ptr<UpdateController> create(std::filesystem::path base_dir,
                                                    SourceNow source, UpdateHooks hooks,
                                                    UpdateTimings timings = {});

    // check_updates_at_startup: at most once per run.
    void check_at_startup();
    // handle_check_updates: every call starts a check of its own.
    void check_manual();

    bool download_running() const { return download_running_; }

  private:
    UpdateController(std::filesystem::path base_dir, SourceNow source, UpdateHooks hooks,
                     UpdateTimings timings);
    void start_check(bool automatic);
    void take_check_result(bool automatic, Result<std::string, std::string> result);
    void offer(const std::string& version);
    void decide(bool ok, const std::string& version);
    void wait_until_idle(const std::string& version);
    void start_download(const std::string& version);
    void take_download_result(const std::string& version,
                              Result<std::filesystem::path, std::string> result);
    bool alive() const { return !hooks_.window_alive || hooks_.window_alive(); }

    std::filesystem::path base_dir_;
    SourceNow source_;
    UpdateHooks hooks_;
    UpdateTimings timings_;
    bool startup_checked_ = false;
    // One download at a time: set from the acceptance (also while waiting for the running
    // operation) until the download's result is taken.
    bool download_running_ = false;
};

}  // namespace kev::desktop::update
