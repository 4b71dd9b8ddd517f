// The operation runner with the progress window, and the dialog protocol: About, confirm,
// kept windows, the open-dialog flag and placement over the main window.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTimer>

#include "desktop/shell/dialog_views.h"
#include "shell_fixture.h"
#include "shown_windows.h"

namespace kev::desktop::testing {

using namespace kev::desktop::shell;
namespace {

using ShellRunner = ShellFixture;
using ShellDialogs = ShellFixture;

// The main window's timers, and the one among them that is not in `before`: the poll of the
// operation started since.
QList<QTimer*> window_timers(QQuickWindow* window) {
    // Only timers parented directly to the window count. A timer that belongs to an item deeper in
    // the window would not be in the list.
    return window->findChildren<QTimer*>(Qt::FindDirectChildrenOnly);
}
// Timers are compared by pointer, so the `before` list must be taken immediately before the
// operation starts. If several timers are new, the first in child order is returned; if none is,
// the result is null and callers must check it.
QTimer* new_timer(QQuickWindow* window, const QList<QTimer*>& before) {
    for (QTimer* t : window_timers(window)) {
        if (!before.contains(t))
            return t;
    }
    return nullptr;
}

// The task blocks until this thread sets `go`, so the test also requires `start_operation` to
// return while the task still runs. The task holds `go` by reference, which is why the test waits
// for the end of busy before the variable leaves scope.
TEST_F(ShellRunner, RelaysLogAndProgressAndEndsOnDone) {
    start();
    main().window()->show();
    std::atomic<bool> go{false};
    start_operation(*ctx, {"/order", 5}, "Загрузка фото на сервер", false,
                    [&go](api::SharedApiClient, ops::ActiveOrder order, ops::OpSender s) {
                        EXPECT_EQ(order.album_id, 5u);
                        s.log("строка из операции");
                        s.status("не для журнала");
                        s.progress(5, 3);
                        // Holding the task here keeps the window in its last reported state, so
                        // the progress can be read without racing against the end of the
                        // operation.
                        while (!go)
                            std::this_thread::sleep_for(std::chrono::milliseconds(5));
                        s.done_ok("");
                    });
    // These checks run before this thread returns to its event loop. They describe the window as
    // `start_operation` leaves it, with the neutral text and a percent of -1, even if the task has
    // already sent something.
    EXPECT_TRUE(main().busy());
    ASSERT_TRUE(ctx->progress);
    EXPECT_EQ(ctx->progress->title(), "Загрузка фото на сервер");
    EXPECT_EQ(ctx->progress->progress_text(), "выполняется…");
    EXPECT_EQ(ctx->progress->percent(), -1);
    EXPECT_TRUE(ctx->progress->window()->isVisible());

    ASSERT_TRUE(wait_for([&] { return ctx->progress->progress_text() == "5 из 3"; }));
    // The percentage is truncated and not capped at 100: 5 of 3 gives 5 × 100 / 3 = 166.67, shown
    // as 166.
    EXPECT_EQ(ctx->progress->percent(), 166);
    go = true;
    ASSERT_TRUE(wait_for([&] { return !main().busy(); }));
    EXPECT_FALSE(ctx->progress->window()->isVisible());
    auto lines = log_lines();
    ASSERT_GE(lines.size(), 2u);
    // The status text was sent between the log line and the end of the task. Finding these two
    // lines next to each other therefore also shows that the status did not reach the log. An
    // empty `done_ok` text is replaced by the title followed by «выполнено.».
    EXPECT_EQ(lines[lines.size() - 2], "строка из операции");
    EXPECT_EQ(lines.back(), "Загрузка фото на сервер: выполнено.");
}

// A retouch run holds the client for hours: an operation waiting for it says so until it
// reports, instead of a bare "выполняется…".
TEST_F(ShellRunner, ProgressSaysTheOperationWaitsForTheRetouch) {
    start();
    main().window()->show();
    // A plain `lock_guard` unlocks only at the end of its scope. Owning it through a pointer lets
    // the test release the mutex halfway, and until then the task stays stuck on its first line.
    auto retouch = std::make_unique<std::lock_guard<std::mutex>>(ctx->client->mutex);
    // The flag is separate from the mutex. It has to be set before the operation starts, because
    // the waiting text is expected as soon as `start_operation` returns.
    ctx->client->held_by_retouch = true;
    auto timers = window_timers(main().window());
    start_operation(*ctx, {"/order", 5}, "Фото детей", false,
                    [](api::SharedApiClient client, ops::ActiveOrder, ops::OpSender s) {
                        std::lock_guard lock(client->mutex);
                        s.progress(1, 2);
                        s.done_ok("");
                    });
    ASSERT_TRUE(ctx->progress);
    EXPECT_EQ(ctx->progress->progress_text(), RETOUCH_WAIT_TEXT);
    QTimer* poll = new_timer(main().window(), timers);
    ASSERT_NE(poll, nullptr);
    {
        // Three timeouts give the poll several chances to replace the text, so the check after
        // this block shows that the waiting message persists and is not just the initial value.
        QSignalSpy ticks(poll, &QTimer::timeout);
        ASSERT_TRUE(wait_for([&] { return ticks.count() >= 3; }));  // polled a few times
    }
    EXPECT_EQ(ctx->progress->progress_text(), RETOUCH_WAIT_TEXT);

    // Only the flag is cleared here while the mutex stays locked. The task still cannot report, so
    // the change back to the neutral text can come only from the poll reading the flag.
    ctx->client->held_by_retouch = false;
    ASSERT_TRUE(wait_for([&] { return ctx->progress->progress_text() == "выполняется…"; }));
    // The task needs this mutex before it can report or finish, so it must be released before
    // waiting for the end of busy.
    retouch.reset();
    ASSERT_TRUE(wait_for([&] { return !main().busy(); }));

    // Once the task has reported, a retouch that starts later changes nothing in its window.
    std::atomic<bool> go{false};
    // The list is taken again so that a timer present from the first operation cannot be mistaken
    // for the poll of the second.
    timers = window_timers(main().window());
    start_operation(*ctx, {"/order", 5}, "Фото детей", false,
                    [&go](api::SharedApiClient, ops::ActiveOrder, ops::OpSender s) {
                        s.progress(1, 2);
                        while (!go)
                            std::this_thread::sleep_for(std::chrono::milliseconds(5));
                        s.done_ok("");
                    });
    poll = new_timer(main().window(), timers);
    ASSERT_NE(poll, nullptr);
    // The report must reach the window before the flag is raised. In the other order the waiting
    // text would be a legitimate answer and the check below would mean nothing.
    ASSERT_TRUE(wait_for([&] { return ctx->progress->progress_text() == "1 из 2"; }));
    ctx->client->held_by_retouch = true;
    {
        QSignalSpy ticks(poll, &QTimer::timeout);
        ASSERT_TRUE(wait_for([&] { return ticks.count() >= 3; }));
    }
    EXPECT_EQ(ctx->progress->progress_text(), "1 из 2");
    ctx->client->held_by_retouch = false;
    go = true;
    ASSERT_TRUE(wait_for([&] { return !main().busy(); }));
}

// Each task ends in a different irregular way, and each must clear the busy state and leave
// exactly one error line.
TEST_F(ShellRunner, TasksThatThrowOrEndWithoutDoneStillEnd) {
    start();
    struct Case {
        ops::OpTask task;
        std::string line;
    };
    std::vector<Case> cases;
    cases.push_back({[](api::SharedApiClient, ops::ActiveOrder, ops::OpSender) {
                         throw std::runtime_error("boom");
                     },
                     "ОШИБКА: операция прервалась: boom"});
    // Returning without any `done` call counts as a failure with its own message, so a task cannot
    // end unnoticed.
    cases.push_back({[](api::SharedApiClient, ops::ActiveOrder, ops::OpSender) {},
                     "ОШИБКА: операция завершилась без результата"});
    // The first outcome wins: after `done_err` the later exception must neither replace the
    // message nor add a second line.
    cases.push_back({[](api::SharedApiClient, ops::ActiveOrder, ops::OpSender s) {
                         s.done_err("нет связи с сервером");
                         throw std::runtime_error("after");
                     },
                     "ОШИБКА: нет связи с сервером"});
    for (auto& c : cases) {
        // The cases run one after another on the same context, so each waits for the previous
        // operation to end before it starts.
        start_operation(*ctx, {}, "T", false, c.task);
        ASSERT_TRUE(wait_for([&] { return !main().busy(); })) << c.line;
        QTest::qWait(200);  // a late second Done must not log again
        auto lines = log_lines();
        EXPECT_EQ(lines.back(), c.line);
        // The log accumulates over the cases, but their lines all differ, so a count of one still
        // detects a duplicate from the current case.
        EXPECT_EQ(std::count(lines.begin(), lines.end(), c.line), 1) << c.line;
    }
}

// With the silent argument set to true no progress window is created at all, even though the task
// reports progress. The pointer is checked both right after the start and after the end.
TEST_F(ShellRunner, SilentOperationLeavesTheProgressWindowAlone) {
    start();
    start_operation(*ctx, {}, "Экспорт альбомов в JPG", true,
                    [](api::SharedApiClient, ops::ActiveOrder, ops::OpSender s) {
                        s.progress(1, 2);
                        s.done_ok("Экспорт завершён");
                    });
    EXPECT_FALSE(ctx->progress);
    ASSERT_TRUE(wait_for([&] { return !main().busy(); }));
    EXPECT_FALSE(ctx->progress);
    // A non-empty `done_ok` text is logged as it stands, without the operation's title in front.
    EXPECT_EQ(log_lines().back(), "Экспорт завершён");
}

TEST_F(ShellRunner, DrainsTheQueueUntilSomethingTurnsBusyAgain) {
    std::vector<int> dispatched;
    start([&](ShellContext& c) {
        c.hooks.run_command = [&](ShellContext& cc, int index) {
            dispatched.push_back(index);
            // Command 20 makes the window busy in the middle of the drain. Command 33 must still
            // arrive, after 20, so the queue has to survive an operation started by one of its own
            // commands.
            if (index == 20) {  // this one starts an operation directly
                start_operation(
                    cc, {}, "second", true,
                    [](api::SharedApiClient, ops::ActiveOrder, ops::OpSender s) { s.done_ok(""); });
            }
        };
    });
    main().set_logged_in(true);  // the queue is the work area's
    // The queue is filled before the operation starts because it is the end of that operation that
    // sets the draining off.
    ctx->command_queue = {9, 12, 20, 33};
    start_operation(*ctx, {}, "first", true,
                    [](api::SharedApiClient, ops::ActiveOrder, ops::OpSender s) { s.done_ok(""); });
    // The wait accepts more than four entries on purpose: a command dispatched twice ends the wait
    // and then fails the exact comparison below.
    ASSERT_TRUE(wait_for([&] { return dispatched.size() >= 4; }));
    EXPECT_EQ(dispatched, (std::vector<int>{9, 12, 20, 33}));
    EXPECT_TRUE(ctx->command_queue.empty());
}

TEST_F(ShellRunner, OutageFlagChangesServerDownAndAvailability) {
    std::vector<bool> applied;
    start([&](ShellContext& c) {
        c.hooks.apply_command_availability = [&](ShellContext&, bool down) {
            applied.push_back(down);
        };
    });
    // Setting the flag directly does not go through the availability hook. The list below must
    // hold a single `false`, which comes from the operation.
    main().set_server_down(true);  // the service answered again during this operation
    int rechecks = 0;
    // The hook is installed after `start`, so anything done during start-up is not counted. The
    // single recheck must carry the folder of the operation's order.
    ctx->hooks.rights_recheck = [&](ShellContext&, const std::filesystem::path& folder) {
        EXPECT_EQ(folder, std::filesystem::path("/order"));
        ++rechecks;
    };
    start_operation(*ctx, {"/order", 1}, "T", true,
                    [](api::SharedApiClient, ops::ActiveOrder, ops::OpSender s) { s.done_ok(""); });
    ASSERT_TRUE(wait_for([&] { return !main().busy(); }));
    EXPECT_FALSE(main().server_down());
    EXPECT_EQ(applied, std::vector<bool>{false});
    EXPECT_EQ(rechecks, 1);
}

// Clicks the centre of the named item of a window, as the user would.
bool click_item(QQuickWindow* window, const char* name) {
    // The name is the item's `objectName`, searched through all descendants. A missing item gives
    // false, so the caller's assertion fails instead of a null pointer being used.
    auto* item = window->findChild<QQuickItem*>(name);
    if (item == nullptr)
        return false;
    // The item's own coordinates begin at its corner, while the mouse event needs a position in
    // the window, so the centre is mapped to the scene first.
    QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    return true;
}

// Returns the newest kept window that still exists. Entries are guarded pointers that turn null
// when their window is deleted but keep their place in the list, so the search runs backwards and
// skips them.
QQuickWindow* last_kept(ShellContext& c) {
    for (auto it = c.kept_windows.rbegin(); it != c.kept_windows.rend(); ++it) {
        if (*it)
            return qobject_cast<QQuickWindow*>(it->data());
    }
    return nullptr;
}

TEST_F(ShellDialogs, AboutWindowOpensWithVersionAndClosesBothWays) {
    start();
    main().window()->show();
    open_about_window(*ctx);
    QQuickWindow* about = last_kept(*ctx);
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(about->property("version").toString(), "2.1.1");
    EXPECT_TRUE(main().dialog_open());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(about));
    // The click may lead to the window being deleted, so from here on it is examined through a
    // guarded pointer and never through `about`.
    QPointer<QQuickWindow> guard(about);
    ASSERT_TRUE(click_item(about, "closeButton"));
    EXPECT_FALSE(main().dialog_open());
    EXPECT_TRUE(guard.isNull() || !guard->isVisible());  // hidden, then dropped

    open_about_window(*ctx);
    QQuickWindow* second = last_kept(*ctx);
    ASSERT_NE(second, nullptr);
    // The token is 2 although the first dialog has already closed: tokens are not reused, so a
    // late release of an old one cannot close a newer dialog's entry.
    EXPECT_EQ(ctx->open_dialogs, std::vector<std::uint32_t>{2});
    second->close();  // the frame's close button
    EXPECT_FALSE(main().dialog_open());
    // The count covers entries, not living windows: closing a dialog leaves its entry in the list.
    EXPECT_EQ(ctx->kept_windows.size(), 2u);
}

// A click on the button runs the callback once, while closing by the frame runs no callback and
// leaves a line in the log.
TEST_F(ShellDialogs, ConfirmAnswersOnceAndFrameCloseLogsCancellation) {
    start();
    main().window()->show();
    int answers = 0;
    open_confirm_dialog(*ctx, {"Загрузка фото на сервер",
                               "Фотографии будут загружены на сервер",
                               "Отмена",
                               "Выполнить",
                               [&](bool ok) {
                                   EXPECT_TRUE(ok);
                                   ++answers;
                               },
                               {}});
    QQuickWindow* dialog = last_kept(*ctx);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->title(), "Подтверждение операции");
    // The two titles differ. `title()` returns the window's caption, while the lookup by name
    // finds the dialog's own `title` property, which holds the operation's heading.
    EXPECT_EQ(dialog->property("title").toString(), "Загрузка фото на сервер");
    EXPECT_TRUE(main().dialog_open());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    QPointer<QQuickWindow> guard(dialog);
    ASSERT_TRUE(click_item(dialog, "okButton"));
    if (guard) {  // a second press before the dialog is gone starts nothing
        // Invoking `answered` directly bypasses the button, so the protection against a second
        // answer has to lie behind the signal and not in the button's state.
        QMetaObject::invokeMethod(guard.data(), "answered", Q_ARG(bool, true));
    }
    EXPECT_EQ(answers, 1);
    EXPECT_FALSE(main().dialog_open());

    open_confirm_dialog(
        *ctx, {"Сборка альбомов", "text", "Отмена", "Выполнить", [&](bool) { ++answers; }, {}});
    QQuickWindow* other = last_kept(*ctx);
    other->close();
    // The second dialog's callback increments the same counter, so a value still at 1 shows that
    // closing by the frame did not call it, not even with false.
    EXPECT_EQ(answers, 1);
    EXPECT_FALSE(main().dialog_open());
    EXPECT_EQ(log_lines().back(), "⛏ «Сборка альбомов»: отменено пользователем.");
}

TEST_F(ShellDialogs, TwoDialogsKeepTheOverlayUntilBothClose) {
    start();
    // The overlay depends on the set of outstanding tokens, so each dialog must give back its own:
    // after `a` is released, `b` alone keeps the main window blocked.
    auto a = register_open_dialog(*ctx);
    auto b = register_open_dialog(*ctx);
    EXPECT_TRUE(main().dialog_open());
    unregister_open_dialog(*ctx, a);
    EXPECT_TRUE(main().dialog_open());
    unregister_open_dialog(*ctx, 77);  // unknown token: nothing changes
    EXPECT_TRUE(main().dialog_open());
    unregister_open_dialog(*ctx, b);
    EXPECT_FALSE(main().dialog_open());
}

TEST_F(ShellDialogs, PlacementCentresOverTheMainWindowAndOwnsTheDialog) {
    start();
    QQuickWindow* m = main().window();
    m->setGeometry(0, 0, 700, 560);  // within the 800 × 600 screen, which no dialog leaves
    m->show();
    auto dialog = ConfirmDialogView::create(*ctx->engine);
    ASSERT_TRUE(dialog);
    QQuickWindow* w = dialog->window();
    // The requested size is deliberately larger than the main window, so that placement has to
    // shrink the dialog before centring it.
    w->resize(1200, 800);
    place_dialog(*ctx, w);
    qreal s = w->devicePixelRatio();
    // The result comes to 92 % of the main window, truncated: 700 × 0.92 = 644 and 560 × 0.92 =
    // 515.2, hence 515.
    EXPECT_EQ(int(w->width() * s), 644);
    EXPECT_EQ(int(w->height() * s), 515);
    EXPECT_EQ(w->transientParent(), m);
    // Centring leaves half of the unused width on each side: (700 − 644) / 2 = 28.
    EXPECT_EQ(w->x(), int(m->x() + 28 / s));
    // The view was created directly and not through `open_confirm_dialog`, so its window is not
    // among the kept ones and the test deletes it itself.
    delete w;
}

// The confirm dialog's face is the colour of the operations log it stands over; its frame
// keeps the two apart along every edge.
TEST_F(ShellDialogs, ConfirmDialogStandsOutFromTheLogBehindIt) {
    start();
    auto dialog = ConfirmDialogView::create(*ctx->engine);
    ASSERT_TRUE(dialog);
    QQuickWindow* w = dialog->window();
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    const QImage shot = w->grabWindow();
    const QColor face = w->color();
    // Contrast is the difference in lightness on Qt's scale of 0 to 255, measured against the
    // window's actual colour, so a change of theme colour needs no change here.
    auto contrast = [&](QColor c) { return std::abs(c.lightness() - face.lightness()); };
    const int x_mid = shot.width() / 2, y_mid = shot.height() / 2;
    // One pixel in the middle of each side is sampled. The last column and row are width − 1 and
    // height − 1, taken from the image, whose size is in device pixels.
    for (QPoint edge : {QPoint(0, y_mid), QPoint(shot.width() - 1, y_mid), QPoint(x_mid, 0),
                        QPoint(x_mid, shot.height() - 1)}) {
        // Both coordinates are packed into one number for the failure message: the point (299,
        // 150) reads as 2990150.
        SCOPED_TRACE(edge.x() * 10000 + edge.y());
        EXPECT_GE(contrast(shot.pixelColor(edge)), 60);
    }
    // Inside the frame the face stays as it was.
    EXPECT_EQ(shot.pixelColor(4, y_mid), face);
    delete w;
}

// Each window of the shell is a dialog of the main window before it first shows (a window
// manager keeps it above the main window only then), and has the program's icon.
TEST_F(ShellDialogs, EveryWindowIsOwnedBeforeItShowsAndHasTheIcon) {
    start();
    main().window()->show();
    struct Case {
        const char* title;
        std::function<QWindow*(ShellContext&)> open;
    };
    const Case cases[] = {
        {"О программе",
         [](ShellContext& c) -> QWindow* {
             open_about_window(c);
             return last_kept(c);
         }},
        {"Подтверждение операции",
         [](ShellContext& c) -> QWindow* {
             open_confirm_dialog(c, {"Сборка альбомов", "текст", "Отмена", "Выполнить", {}, {}});
             return last_kept(c);
         }},
        {"Kevrolin",
         [](ShellContext& c) -> QWindow* {
             start_operation(c, {"/order", 1}, "Загрузка фото на сервер", false,
                             [](api::SharedApiClient, ops::ActiveOrder, ops::OpSender s) {
                                 // The delay keeps the operation running while its progress window
                                 // is being inspected.
                                 std::this_thread::sleep_for(std::chrono::milliseconds(300));
                                 s.done_ok("");
                             });
             return c.progress ? c.progress->window() : nullptr;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        // The watch must exist before `open` runs, because the window is shown inside that call. A
        // new watch for each case also keeps windows left open by earlier cases out of the list.
        ShownWindows watch(main().window());
        QWindow* w = c.open(*ctx);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(watch.shown(), std::vector<std::string>{c.title});
        EXPECT_EQ(watch.unowned(), std::vector<std::string>{});
        const QList<QSize> sizes = w->icon().availableSizes();
        EXPECT_TRUE(sizes.contains(QSize(64, 64)) && sizes.contains(QSize(32, 32)));
    }
    EXPECT_FALSE(main().window()->icon().isNull());
    // The last case leaves its operation running, so the test waits for it to end before the
    // context is torn down.
    ASSERT_TRUE(wait_for([&] { return !main().busy(); }));
}

// A press on the main window while a dialog blocks it brings the dialog forward with the focus,
// the newest dialog on top, as often as the main window is pressed.
TEST_F(ShellDialogs, PressOnTheBlockedMainWindowBringsTheDialogForward) {
    start();
    QQuickWindow* m = main().window();
    m->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m));
    open_about_window(*ctx);
    open_confirm_dialog(*ctx, {"Сборка альбомов", "текст", "Отмена", "Выполнить", {}, {}});
    QQuickWindow* confirm = last_kept(*ctx);
    ASSERT_NE(confirm, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(confirm));
    // The second round shows that bringing the dialog forward works repeatedly and that a press
    // does not clear the blocked state.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        press_blocked_main(confirm);
        EXPECT_TRUE(main().dialog_open());
    }
}

// A window shown again (the progress window is reused by every operation) is the one that
// blocks: it comes forward last, above windows first shown after it.
TEST_F(ShellDialogs, TheWindowShownLastComesForwardLast) {
    start();
    QQuickWindow* m = main().window();
    m->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m));
    open_confirm_dialog(*ctx, {"Сборка альбомов", "текст", "Отмена", "Выполнить", {}, {}});
    QQuickWindow* confirm = last_kept(*ctx);
    ASSERT_NE(confirm, nullptr);
    open_about_window(*ctx);
    QQuickWindow* about = last_kept(*ctx);
    ASSERT_NE(about, confirm);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(about));
    // Attaching the older dialog again stands for showing it a second time. It must now rank above
    // the About window, although that one was opened later.
    attach_dialog_owner(*ctx, confirm);
    // The placements scheduled when the two were shown run now: they keep that order.
    QTest::qWait(300);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        press_blocked_main(confirm);
    }
    // Attaching a window that is already listed moves it instead of adding it twice, so two
    // windows still make two entries.
    EXPECT_EQ(ctx->owned_windows.size(), 2u);
}

TEST_F(ShellDialogs, QuitHidesEveryKeptWindow) {
    start();
    main().window()->show();
    open_about_window(*ctx);
    open_about_window(*ctx);
    open_confirm_dialog(*ctx, {"t", "x", "Отмена", "Выполнить", {}, {}});
    // The list is copied first because `release_kept_windows` empties it. The copies are guarded
    // pointers, so the loop can also tell that each window still exists when the call returns,
    // hidden but not yet deleted.
    std::vector<QPointer<QWindow>> shown = ctx->kept_windows;
    ASSERT_EQ(shown.size(), 3u);
    release_kept_windows(*ctx);
    for (auto& w : shown) {
        ASSERT_TRUE(w);
        EXPECT_FALSE(w->isVisible());
    }
    EXPECT_TRUE(ctx->kept_windows.empty());
}

}  // namespace
}  // namespace kev::desktop::testing

namespace kev::desktop::testing {
namespace {

// The window opens at 500 wide unless a heading or a long word needs more; then it is just
// wide enough to keep the 22 px margin on the right as well.
TEST_F(ShellDialogs, ProgressWindowWidensForLongHeadings) {
    start();
    auto view = ProgressModalView::create(*ctx->engine);
    ASSERT_TRUE(view.ok()) << view.error();
    QQuickWindow* w = (*view)->window();
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    // Whether the heading of the second case fits in 456 px depends on the face; the last two
    // are wider than 456 px in any face.
    struct Case {
        // `surely_wider` set to false makes no claim that the window stays at 500; it only leaves
        // out the check that it grew.
        const char* title;
        const char* progress;
        bool surely_wider;
    };
    const Case cases[] = {
        {"Загрузка фото на сервер", "выполняется…", false},
        {"Копирование обработанных — фото альбома", "выполняется…", false},
        {"Копирование обработанных — фото альбома, учителей и сотрудников школы", "3 из 13", true},
        {"Фото", "очень_длинное_слово_без_пробелов_которое_не_переносится_никуда_совсем_нет", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        (*view)->set_title(c.title);
        (*view)->set_progress_text(c.progress);
        (*view)->set_percent(40);
        // Running the event loop briefly lets the new texts be laid out and the window resized
        // before anything is measured.
        QTest::qWait(20);
        auto* heading = w->findChild<QQuickItem*>("progressHeading");
        auto* text = w->findChild<QQuickItem*>("progressText");
        ASSERT_NE(heading, nullptr);
        ASSERT_NE(text, nullptr);
        // The implicit width is the heading's natural length, so a heading squeezed into a
        // narrower item still counts as too long for the window.
        const double heading_end = heading->mapToScene(QPointF(heading->implicitWidth(), 0)).x();
        EXPECT_GE(w->width() - heading_end, 22.0);
        const QRectF words(text->mapToScene(QPointF(0, 0)), text->size());
        // The half pixel allows for rounding in the text's fractional position and size.
        EXPECT_GE(w->width() - words.right(), 22.0 - 0.5);
        // The minimum is the heading rounded up plus 22 px on both sides: a heading of 560.3 px
        // needs 561 + 44 = 605. The 456 px above is the same sum reversed, 500 − 44.
        EXPECT_GE(w->minimumWidth(), 44 + std::ceil(heading->implicitWidth()));
        // The comparison is exact because one window goes through all the cases: width gained for
        // an earlier text must be given back when the next one needs less.
        EXPECT_EQ(w->width(), std::max(500, w->minimumWidth()));
        EXPECT_EQ(w->height(), std::max(190, w->minimumHeight()));
        if (c.surely_wider) {
            EXPECT_GT(w->width(), 500);
        }
        // Pictures are saved only if the variable is set. The pointer difference is the index of
        // the case, so the files are numbered 0 to 3.
        if (const char* shots = std::getenv("KEV_SHOT_DIR")) {  // for screenshots.sh
            w->grabWindow().save(QString::fromUtf8(shots) + "/progress-window-" +
                                 QString::number(&c - cases) + ".png");
        }
    }
}

}  // namespace
}  // namespace kev::desktop::testing
