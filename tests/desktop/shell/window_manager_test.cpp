// The dialogs under a real window manager (openbox on its own Xvfb display): each one names the
// main window as its owner (WM_TRANSIENT_FOR) and is a dialog to the window manager, and a
// click on the main window leaves them above it, the newest with the focus. The windows are
// shown by this executable's own disabled case, started on that display; the case here reads
// them from outside as the window manager sees them. Skipped without Xvfb, openbox, xdotool
// and xprop. With KEV_SHOT_DIR set, the screen after the click is saved there.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <QTest>

#include "platform/child_process.h"
#include "shell_fixture.h"

extern char** environ;

namespace kev::desktop::testing {
namespace {

// Where, in the main window, the click falls: left of the dialogs, which stand over its centre.
constexpr int CLICK_X = 40;
constexpr int CLICK_Y = 300;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

bool on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        if (!dir.empty() && ::access((fs::path(dir) / name).c_str(), X_OK) == 0)
            return true;
    }
    return false;
}

// A program running in the background for the length of the test; ended (and reaped) when the
// object goes.
class Background {
  public:
    Background(std::vector<std::string> argv, const std::vector<std::string>& extra_env) {
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            const bool replaced = std::any_of(extra_env.begin(), extra_env.end(), [&](auto& x) {
                return entry.compare(0, x.find('=') + 1, x, 0, x.find('=') + 1) == 0;
            });
            if (!replaced)
                env.push_back(entry);
        }
        env.insert(env.end(), extra_env.begin(), extra_env.end());
        std::vector<char*> args, envp;
        for (auto& a : argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        if (::posix_spawnp(&pid_, args[0], nullptr, nullptr, args.data(), envp.data()) != 0)
            pid_ = -1;
    }
    ~Background() {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGTERM);
        const auto until = Clock::now() + std::chrono::seconds(5);
        while (::waitpid(pid_, nullptr, WNOHANG) == 0) {
            if (Clock::now() > until) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, nullptr, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

    bool started() const { return pid_ > 0; }
    // True once the program has ended on its own (it is reaped then).
    bool ended() {
        if (pid_ > 0 && ::waitpid(pid_, &status_, WNOHANG) == pid_)
            pid_ = 0;
        return pid_ == 0;
    }
    int exit_status() const { return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1; }

  private:
    pid_t pid_ = -1;
    int status_ = 0;
};

// Xvfb on a display of its own choosing, which it reports through a pipe.
struct Display {
    std::unique_ptr<Background> server;
    std::string name;  // ":N"
};
std::optional<Display> start_display() {
    int fds[2];
    if (::pipe(fds) != 0)
        return std::nullopt;
    Display d;
    d.server = std::make_unique<Background>(
        std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                                 "1600x1000x24", "-nolisten", "tcp"},
        std::vector<std::string>{});
    ::close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    const auto until = Clock::now() + std::chrono::seconds(15);
    while (number.find('\n') == std::string::npos && Clock::now() < until) {
        if (::poll(&p, 1, 200) > 0) {
            char buf[16];
            const ssize_t n = ::read(fds[0], buf, sizeof buf);
            if (n <= 0)
                break;
            number.append(buf, std::size_t(n));
        }
    }
    ::close(fds[0]);
    if (!d.server->started() || number.find('\n') == std::string::npos)
        return std::nullopt;
    d.name = ":" + number.substr(0, number.find('\n'));
    return d;
}

// What a tool prints on the display; empty when it fails.
std::string tool(const std::string& display, const std::string& program,
                 std::vector<std::string> args) {
    auto run = platform::run_child({program, std::move(args), {}, {{"DISPLAY", display}}, {}});
    return run && run->exit_code == 0 ? run->out : std::string();
}

// The window ids in a line of xprop's, in their order.
std::vector<unsigned long> window_ids(const std::string& text) {
    std::vector<unsigned long> ids;
    static const std::regex hex("0x[0-9a-fA-F]+");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), hex);
         it != std::sregex_iterator(); ++it)
        ids.push_back(std::stoul(it->str(), nullptr, 16));
    return ids;
}

bool wait_until(const std::function<bool()>& pred, int seconds) {
    const auto until = Clock::now() + std::chrono::seconds(seconds);
    while (!pred()) {
        if (Clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

std::string read_text(const fs::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(UnderWindowManager, DialogsStayAboveTheMainWindowAndComeForwardOnAClick) {
    std::string missing;
    for (const char* name : {"Xvfb", "openbox", "xdotool", "xprop"}) {
        if (!on_path(name))
            missing += std::string(missing.empty() ? "" : ", ") + name;
    }
    if (!missing.empty())
        GTEST_SKIP() << "not installed: " << missing;

    auto display = start_display();
    ASSERT_TRUE(display) << "Xvfb did not start";
    const std::string& dpy = display->name;
    Background wm({"openbox", "--sm-disable"}, {"DISPLAY=" + dpy});
    ASSERT_TRUE(wait_until(
        [&] {
            return !window_ids(tool(dpy, "xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"})).empty();
        },
        15))
        << "openbox did not take the display";

    kev::testing::TempDir sync{"kev-wm"};
    Background shown(
        {"/proc/self/exe", "--gtest_also_run_disabled_tests",
         "--gtest_filter=WindowManagerDesktop.DISABLED_ShowsTheDialogs"},
        {"DISPLAY=" + dpy, "QT_QPA_PLATFORM=xcb", "KEV_WM_SYNC=" + sync.path().string()});
    ASSERT_TRUE(
        wait_until([&] { return fs::exists(sync.path() / "windows") || shown.ended(); }, 60))
        << "the windows were not shown in time";
    const std::vector<unsigned long> ids = window_ids(read_text(sync.path() / "windows"));
    ASSERT_EQ(ids.size(), 3u) << "the desktop ended early";
    const unsigned long main_id = ids[0];
    const struct {
        const char* what;
        unsigned long id;
    } dialogs[] = {{"О программе", ids[1]}, {"Подтверждение операции", ids[2]}};

    std::ostringstream main_hex;
    main_hex << std::hex << main_id;
    for (const auto& d : dialogs) {
        SCOPED_TRACE(d.what);
        std::ostringstream id;
        id << "0x" << std::hex << d.id;
        EXPECT_EQ(window_ids(tool(dpy, "xprop", {"-id", id.str(), "WM_TRANSIENT_FOR"})),
                  std::vector<unsigned long>{main_id});
        EXPECT_NE(tool(dpy, "xprop", {"-id", id.str(), "_NET_WM_WINDOW_TYPE"})
                      .find("_NET_WM_WINDOW_TYPE_DIALOG"),
                  std::string::npos);
    }

    // A click on the main window, away from the dialogs (which stand over its centre).
    std::ostringstream main_id_text;
    main_id_text << main_id;
    tool(dpy, "xdotool",
         {"mousemove", "--window", main_id_text.str(), std::to_string(CLICK_X),
          std::to_string(CLICK_Y), "click", "1"});
    auto position = [](const std::vector<unsigned long>& stack, unsigned long id) {
        return std::find(stack.begin(), stack.end(), id) - stack.begin();
    };
    std::vector<unsigned long> stack, active;
    const bool settled = wait_until(
        [&] {
            stack = window_ids(tool(dpy, "xprop", {"-root", "_NET_CLIENT_LIST_STACKING"}));
            active = window_ids(tool(dpy, "xprop", {"-root", "_NET_ACTIVE_WINDOW"}));
            return position(stack, main_id) < position(stack, dialogs[0].id) &&
                   position(stack, main_id) < position(stack, dialogs[1].id) &&
                   active == std::vector<unsigned long>{dialogs[1].id};
        },
        15);
    if (const char* shots = std::getenv("KEV_SHOT_DIR")) {
        tool(dpy, "import",
             {"-window", "root", (fs::path(shots) / "dialogs-after-main-click.png").string()});
    }
    EXPECT_TRUE(settled) << "bottom to top: " << ::testing::PrintToString(stack)
                         << ", active: " << ::testing::PrintToString(active) << ", main: 0x"
                         << main_hex.str();

    std::ofstream(sync.path() / "done") << "done\n";
    EXPECT_TRUE(wait_until([&] { return shown.ended(); }, 15));
    EXPECT_EQ(shown.exit_status(), 0);
}

// Run by the case above on its display: the main window, the About window and a confirm
// dialog over it; their window ids go to KEV_WM_SYNC/windows, and the windows stay (the event
// loop running) until KEV_WM_SYNC/done appears.
using WindowManagerDesktop = ShellFixture;
TEST_F(WindowManagerDesktop, DISABLED_ShowsTheDialogs) {
    const char* sync_dir = std::getenv("KEV_WM_SYNC");
    if (sync_dir == nullptr)
        GTEST_SKIP() << "started by UnderWindowManager only";
    const fs::path sync = sync_dir;
    start();
    QQuickWindow* m = main().window();
    m->setPosition(40, 40);
    m->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m));
    shell::open_about_window(*ctx);
    QWindow* about = ctx->kept_windows.back().data();
    shell::open_confirm_dialog(*ctx, {"Загрузка фото на сервер",
                                      "Фотографии будут загружены на сервер",
                                      "Отмена",
                                      "Выполнить",
                                      {},
                                      {}});
    QWindow* confirm = ctx->kept_windows.back().data();
    ASSERT_TRUE(about != nullptr && confirm != nullptr && about != confirm);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(confirm));
    // Past the placement over the main window, and clear of the point the click goes to, so
    // that the click lands on the main window even when the machine is slow.
    QTest::qWait(300);
    const QPoint click = m->mapToGlobal(QPoint(CLICK_X, CLICK_Y));
    ASSERT_TRUE(wait_for(
        [&] { return !about->geometry().contains(click) && !confirm->geometry().contains(click); },
        10000))
        << "the dialogs still cover the point of the click";
    {
        std::ofstream out(sync / "windows.part");
        out << std::hex << "0x" << m->winId() << " 0x" << about->winId() << " 0x"
            << confirm->winId() << "\n";
    }
    fs::rename(sync / "windows.part", sync / "windows");
    ASSERT_TRUE(wait_for([&] { return fs::exists(sync / "done"); }, 60000));
}

}  // namespace
}  // namespace kev::desktop::testing
