// A desktop started against the stand-in service in a fresh base folder.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <random>

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QQuickWindow>
#include <QTest>

#include "api/state_files.h"
#include "desktop/commands/command_table.h"
#include "desktop/shell/startup.h"
#include "standin/standin.h"
#include "support/temp_dir.h"

namespace kev::desktop::testing {

class ShellFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        service.write_config(base);
        // Both variables change what start-up does, so values inherited from the caller's
        // environment must not reach a test.
        unsetenv("KEVROLIN_FAKE_DIR");
        unsetenv("KEVROLIN_TESTWIN");
    }
    // Lets go of the desktop while the service and the folder it uses still exist.
    void TearDown() override { ctx.reset(); }

    void write_token(const std::string& token = "tok-1") {
        ASSERT_TRUE(api::write_token_file(base / "token.dat", token).ok());
    }

    shell::ShellPtr start(std::function<void(shell::ShellContext&)> hooks = {}) {
        shell::StartupOptions options;
        options.command_rows = commands::build_command_rows();
        options.install_hooks = std::move(hooks);
        options.session_check_timeout = std::chrono::seconds(3);
        // The new desktop starts before the old ctx is released, so a test that restarts resets
        // ctx first.
        ctx = shell::start_desktop(base, options);
        return ctx;
    }

    shell::MainWindowView& main() { return *ctx->main; }

    // Runs the event loop until pred holds or the time is up.
    bool wait_for(const std::function<bool()>& pred, int ms = 20000) {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!pred()) {
            if (std::chrono::steady_clock::now() > until) {
                return false;
            }
            QTest::qWait(10);
        }
        return true;
    }

    // The main window takes the focus and is pressed while a dialog blocks it; `forward` must
    // then hold the focus.
    void press_blocked_main(QQuickWindow* forward) {
        QQuickWindow* m = main().window();
        m->requestActivate();
        ASSERT_TRUE(wait_for([&] { return QGuiApplication::focusWindow() == m; }, 3000));
        QTest::mouseClick(m, Qt::LeftButton, Qt::NoModifier, QPoint(m->width() / 2, 200));
        EXPECT_TRUE(wait_for([&] { return QGuiApplication::focusWindow() == forward; }, 3000));
    }

    // The log lines without their time prefixes.
    std::vector<std::string> log_lines() const {
        std::vector<std::string> out;
        const std::string& log = ctx->main->log_text();
        std::size_t pos = 0;
        while (pos <= log.size() && !log.empty()) {
            std::size_t nl = log.find('\n', pos);
            std::string entry =
                log.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
            // The prefix is cut as 10 bytes and a shorter entry stays whole. An empty log gives no
            // entries, but a log ending in a line feed gives a last empty one.
            out.push_back(entry.size() >= 10 ? entry.substr(10) : entry);
            if (nl == std::string::npos)
                break;
            pos = nl + 1;
        }
        return out;
    }

    kev::testing::TempDir temp{"kev-shell"};
    // Initialized from temp, which must therefore stay declared above it.
    std::filesystem::path base = temp.path();
    standin::ServiceStandin service;
    shell::ShellPtr ctx;
};

}  // namespace kev::desktop::testing
