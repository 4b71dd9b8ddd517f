// The retouch flow's fixture: a signed-in desk against the stand-in services and the
// retouching service, with short run timings, an order made active and the helpers that
// open the window, answer the confirmation and read the log.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api/state_files.h"
#include "desktop/retouch/background_job.h"
#include "desktop/shell/shell_context.h"
#include "ops/engine/order_lock.h"
#include "ops/retouch/frames.h"
#include "ops/retouch/job_id.h"
#include "ops/retouch/pending_store.h"
#include "orders/desk_fixture.h"
#include "shown_windows.h"
#include "standin/retouch_service.h"
#include "util/file_io.h"

namespace kev::desktop::testing {

namespace fs = std::filesystem;
using kev::standin::Reply;
using nlohmann::json;

class RetouchFlow : public DeskFixture {
  protected:
    void SetUp() override {
        DeskFixture::SetUp();
        retouch::BACKGROUND_DOWNLOAD_RUNNING.store(false);
        service.write_config(base, {{"retouch_base", retouch_service.base()}});
        adjust_desk = [this](DeskOptions& options) {
            options.retouch.timings.status_period = std::chrono::milliseconds(20);
            options.retouch.timings.idle_nap = std::chrono::milliseconds(5);
            options.retouch.timings.submit_retry_delay = std::chrono::milliseconds(5);
            options.retouch.timings.pause_poll = std::chrono::milliseconds(5);
            options.retouch.timings.pause_second = std::chrono::milliseconds(0);
            options.retouch.poll_ms = 20;
            options.retouch.autosave_ms = 50;
            options.retouch.download_period_ms = download_period_ms;
            options.retouch.balloon = [this](const std::string& title, const std::string& text) {
                balloons.push_back(title + " | " + text);
            };
            options.retouch.activation_settled = [settled = settled] { ++*settled; };
        };
    }

    fs::path jpg() const { return order / "album" / "jpg"; }
    fs::path bak() const { return order / "album" / "jpg.bak"; }
    static void write(const fs::path& p, const std::string& bytes) {
        fs::create_directories(p.parent_path());
        ASSERT_TRUE(fileio::write_file_atomic(p, bytes).ok());
    }
    static std::string read(const fs::path& p) {
        return fileio::read_file(p).value_or("<missing>");
    }
    std::string frame(const std::string& name) {
        return "\xFF\xD8\xFF\xE0original:" + name + "\xFF\xD9";
    }

    // Signed in, with order 77 (frames given) active. What else the order holds is written by
    // `more` before the activation. Its resume and first download hold the order's lock on
    // workers; the test goes on once both have ended, so a send never meets them.
    void start_with_order(const std::vector<std::string>& frames,
                          const std::function<void()>& more = {}) {
        start_desk();
        order = make_order(77, "4А");
        for (const auto& name : frames)
            write(jpg() / name, frame(name));
        if (more)
            more();
        activate_and_settle();
    }
    // Makes `order` active and waits until its resume and first download have ended.
    void activate_and_settle() {
        const int before = settled->load();
        ctx->hooks.activate_order(*ctx, order);
        ASSERT_TRUE(wait_for(
            [&] {
                return ctx->order_slot->get().has_value() && settled->load() > before &&
                       !retouch::BACKGROUND_DOWNLOAD_RUNNING.load();
            },
            15000));
    }
    void rights_reply(const std::string& body) {
        service.site.route("GET", "/api/lr/retouch/check", Reply::json(body));
    }
    QQuickWindow* open_window() {
        ctx->hooks.run_command(*ctx, row_of("retouch"));
        QQuickWindow* w = last_window();
        if (w == nullptr || !w->property("frames_text").isValid()) {
            ADD_FAILURE() << "no retouch window";
            return nullptr;
        }
        return w;
    }
    static std::string text(QQuickWindow* w, const char* name) {
        return w->property(name).toString().toStdString();
    }
    QQuickWindow* confirm() const {
        QQuickWindow* w = last_window();
        return w != nullptr && w->isVisible() && w->property("ok_text").isValid() ? w : nullptr;
    }
    static void answer(QQuickWindow* dialog, bool ok) {
        QMetaObject::invokeMethod(dialog, "answered", Q_ARG(bool, ok));
    }
    std::string row_status() const { return ctx->command_model->row(row_of("retouch"))->status; }
    bool log_has_prefix(const std::string& prefix) const {
        for (const auto& l : log_lines()) {
            if (l.rfind(prefix, 0) == 0)
                return true;
        }
        return false;
    }

    standin::RetouchService retouch_service;
    fs::path order;
    std::vector<std::string> balloons;
    int download_period_ms = 300000;
    // Activations whose resume has ended; shared with the desk, which may outlive a test body.
    std::shared_ptr<std::atomic<int>> settled = std::make_shared<std::atomic<int>>(0);
};

}  // namespace kev::desktop::testing
