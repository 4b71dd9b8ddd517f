// The receive loop with scripted operations on the worker.
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <thread>

#include "cli/receive_loop.h"

namespace kev::cli {
namespace {

// What one scripted run left: its result and the text of both streams, kept apart. The result
// starts as an error, so a run that never filled it cannot look like a success.
struct Printed {
    CliResult result = fail(Error("not run"));
    std::string out;
    std::string err;
};

// Takes the body by value and moves it on, so a body that owns move-only or counted inputs hands
// them over. The text is read out of the streams after run_on_worker has returned.
template <class Body>
Printed run_scripted(Body body) {
    std::ostringstream out, err;
    Printed p;
    p.result = run_on_worker(std::move(body), out, err);
    p.out = out.str();
    p.err = err.str();
    return p;
}

// The two streams are checked separately, so this case says nothing about the order between them.
// A total of zero is printed as it stands, 0/0.
TEST(CliReceiveLoop, LogsGoToOutputProgressAndStatusToErrors) {
    auto p = run_scripted([](ops::OpSender s) {
        s.log("один");
        s.progress(2, 10);
        s.log("два");
        s.status("жду сервер");
        s.log("три");
        s.progress(0, 0);
        s.done_ok("T");
    });
    ASSERT_TRUE(p.result.ok());
    EXPECT_EQ(p.result.value(), "T");
    EXPECT_EQ(p.out, "один\nдва\nтри\n");
    EXPECT_EQ(p.err, "прогресс: 2/10\nжду сервер\nпрогресс: 0/0\n");
}

// Lines written together while messages queue up keep their order, also between the streams.
TEST(CliReceiveLoop, BatchedLinesKeepTheirOrderAcrossBothStreams) {
    std::ostringstream both;
    // The same stream is given as output and as errors, which makes the order between a status and
    // a log visible. Four logs are sent, each straight after the status of its own step, at 5000,
    // 10000, 15000 and 20000.
    auto result = run_on_worker(
        [](ops::OpSender s) {
            for (std::uint64_t i = 1; i <= 20000; ++i) {
                s.status(fmt::format("шаг {}", i));
                if (i % 5000 == 0)
                    s.log(fmt::format("log {}", i));
            }
            s.done_ok("T");
        },
        both, both);
    ASSERT_TRUE(result.ok());
    std::string expected;
    for (std::uint64_t i = 1; i <= 20000; ++i) {
        expected += fmt::format("шаг {}\n", i);
        if (i % 5000 == 0)
            expected += fmt::format("log {}\n", i);
    }
    EXPECT_EQ(both.str(), expected);
}

// The operation's messages, all waiting before the loop reads them, read with a clock that
// stands still: only the first value and the newest before the end are shown.
std::string paced_output(void (*script)(const ops::OpSender&)) {
    auto channel = ops::make_op_channel();
    // The script runs to its end on this thread, so everything is queued before the first read.
    // The block after it destroys the sender: the loop reads until no sender is left and would
    // otherwise wait here for good.
    script(channel.sender);
    { auto gone = std::move(channel.sender); }
    std::ostringstream both;
    // With one fixed time for every reading no period ever passes, so a held-back value cannot
    // come out because of the clock.
    const auto frozen = std::chrono::steady_clock::now();
    ProgressPace pace;
    pace.now = [frozen] { return frozen; };
    // The result is dropped on purpose: one script fails and one sends no Done, and the cases
    // compare the printed text alone.
    static_cast<void>(receive_op_result(channel.receiver, both, both, pace));
    return both.str();
}

TEST(CliReceiveLoop, ProgressShowsTheFirstValueAndTheNewestAtTheEnd) {
    struct Case {
        const char* name;
        void (*script)(const ops::OpSender&);
        const char* printed;
    };
    // A full count does not wait for the end: 90000/90000 stands before the log sent after it. A
    // partial one does: 4/10 is still held when the failure is logged, and so comes out below that
    // line.
    const Case cases[] = {
        {"a restore with nothing to fetch, then its summary",
         [](const ops::OpSender& s) {
             // Steps of 5 land exactly on the total, so the last of the 18001 values is the full
             // count.
             for (std::uint64_t i = 0; i <= 90000; i += 5)
                 s.progress(i, 90000);
             s.log("фото +0");
             s.done_ok("");
         },
         "прогресс: 0/90000\nпрогресс: 90000/90000\nфото +0\n"},
        {"a run that fails half way shows where it stopped",
         [](const ops::OpSender& s) {
             for (std::uint64_t i = 0; i <= 4; ++i)
                 s.progress(i, 10);
             s.log("сбой на фото 5");
             s.done_err("сбой");
         },
         "прогресс: 0/10\nсбой на фото 5\nпрогресс: 4/10\n"},
        {"a run that ends without Done still shows its last value",
         [](const ops::OpSender& s) {
             s.progress(0, 3);
             // Replaced by 2/3 before it was due, so it is never printed.
             s.progress(1, 3);
             s.progress(2, 3);
         },
         "прогресс: 0/3\nпрогресс: 2/3\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(paced_output(c.script), c.printed) << c.name;
}

// 90,000 photos as fast as the worker can count them: a few lines a second of the run,
// whatever the count, ending with the whole count.
TEST(CliReceiveLoop, ProgressOfNinetyThousandPhotosIsAFewLinesASecond) {
    // Read before the worker starts and again after the run, so the measured time covers all the
    // printing and a slow machine raises the limit along with the lines.
    const auto started = std::chrono::steady_clock::now();
    auto p = run_scripted([](ops::OpSender s) {
        for (std::uint64_t i = 1; i <= 90000; ++i)
            s.progress(i, 90000);
        s.done_ok("");
    });
    const auto took = std::chrono::steady_clock::now() - started;
    const auto lines = static_cast<std::size_t>(std::count(p.err.begin(), p.err.end(), '\n'));
    // Whole periods, rounded down. The 2 added below are for the first value, shown at once, and
    // the full count at the end: a run of 1.5 periods may print 3 lines.
    const auto periods = static_cast<std::size_t>(took / ProgressPace{}.period);
    EXPECT_LE(lines, periods + 2) << p.err;
    EXPECT_TRUE(p.err.starts_with("прогресс: 1/90000\n")) << p.err;
    EXPECT_TRUE(p.err.ends_with("\nпрогресс: 90000/90000\n")) << p.err;
}

// A value held back is shown once its time comes, though the operation sends nothing more
// for a while (a large photo, a slow server).
TEST(CliReceiveLoop, AHeldBackValueIsShownWhileTheOperationIsQuiet) {
    // Tells the worker what has been written so far.
    struct Watched : std::stringbuf {
        std::mutex mu;
        std::condition_variable changed;
        // A copy for the worker, guarded by mu: the loop's thread keeps writing to the buffer
        // itself, so the worker must not read that.
        std::string seen;
        // Called when the stream is flushed. The case therefore also needs the loop to flush what
        // it prints; unflushed text would never reach seen.
        int sync() override {
            std::lock_guard lock(mu);
            seen = str();
            changed.notify_all();
            return 0;
        }
    } buf;
    std::ostream err(&buf);
    std::ostringstream out;
    bool shown_while_quiet = false;
    auto result = run_on_worker(
        [&](ops::OpSender s) {
            // The first value is shown at once and the second falls inside the same period.
            // Nothing more is sent until 2/3 has been seen, so only the passing of time can bring
            // it out.
            s.progress(1, 3);
            s.progress(2, 3);
            std::unique_lock lock(buf.mu);
            // The limit turns a loop that waits for the next message into a failed check instead
            // of a hang. The condition is tested before waiting too, so a flush that came earlier
            // is not missed.
            shown_while_quiet = buf.changed.wait_for(lock, std::chrono::seconds(20), [&] {
                return buf.seen.find("прогресс: 2/3") != std::string::npos;
            });
            lock.unlock();
            s.done_ok("");
        },
        out, err);
    ASSERT_TRUE(result.ok());
    EXPECT_TRUE(shown_while_quiet) << buf.str();
    // The value shown during the quiet time is not printed a second time at the end.
    EXPECT_EQ(buf.str(), "прогресс: 1/3\nпрогресс: 2/3\n");
}

// A Done does not end the reading: a later one replaces it, whether that turns a failure into a
// success or the other way round.
TEST(CliReceiveLoop, TheLastDoneDecides) {
    auto twice = run_scripted([](ops::OpSender s) {
        s.done_ok("first");
        s.done_ok("second");
    });
    EXPECT_EQ(twice.result.value(), "second");

    auto recovered = run_scripted([](ops::OpSender s) {
        s.done_err("сбой");
        s.done_ok("");
    });
    ASSERT_TRUE(recovered.result.ok());
    EXPECT_EQ(recovered.result.value(), "");

    auto failed = run_scripted([](ops::OpSender s) {
        s.done_ok("ok");
        s.done_err("сбой");
    });
    ASSERT_FALSE(failed.result.ok());
    EXPECT_EQ(failed.result.error().top(), "сбой");
    EXPECT_FALSE(failed.result.error().is_api());
}

// The body returns without a Done and its sender goes with it, which ends the loop. What was
// logged before is still printed.
TEST(CliReceiveLoop, NoDoneIsAnError) {
    auto p = run_scripted([](ops::OpSender s) { s.log("работаю"); });
    ASSERT_FALSE(p.result.ok());
    EXPECT_EQ(p.result.error().top(), "Команда не вернула результат.");
    EXPECT_EQ(p.out, "работаю\n");
}

TEST(CliReceiveLoop, WaitsForSenderClonesOnOtherThreads) {
    auto p = run_scripted([](ops::OpSender s) {
        // The clone keeps the channel open after the body has returned. A loop that stopped with
        // the worker would miss both messages and report that no result came.
        std::thread helper([clone = s] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            clone.log("помощник");
            clone.done_ok("готово");
        });
        helper.detach();
    });
    EXPECT_EQ(p.out, "помощник\n");
    EXPECT_EQ(p.result.value(), "готово");
}

// An exception leaving a thread's function would end the whole process, so it has to be caught on
// the worker and turned into the result.
TEST(CliReceiveLoop, EscapedExceptionBecomesAnError) {
    auto p = run_scripted([](ops::OpSender s) {
        s.log("до");
        throw std::runtime_error("bad json");
    });
    ASSERT_FALSE(p.result.ok());
    EXPECT_EQ(p.result.error().top(), "Внутренняя ошибка: bad json");
}

// In its own freshly started process: glibc hands a new thread the cached stack of an ended
// one when that is large enough, so after other cases' threads the worker may report 8 MiB.
void worker_stack_and_inputs() {
    std::size_t stack = 0;
    // Starts as the failing answer, so only a body that really ran elsewhere can clear it.
    bool same_thread = true;
    const auto main_id = std::this_thread::get_id();
    auto owned = std::make_shared<int>(1);
    // Sees whether the int is gone without keeping it alive. The owner itself is moved into the
    // body, so no other one stays behind in this function.
    std::weak_ptr<int> watch = owned;
    auto p = run_scripted([&, owned = std::move(owned)](ops::OpSender s) mutable {
        pthread_attr_t attr;
        // A glibc extension that fills attr with the running thread's real values; attr must be
        // destroyed afterwards.
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
        same_thread = std::this_thread::get_id() == main_id;
        owned.reset();
        s.done_ok("x");
    });
    // Written to the error stream because that is the text EXPECT_EXIT matches.
    std::fprintf(stderr, "stack %zu, same thread %d, inputs dropped %d\n", stack,
                 same_thread ? 1 : 0, watch.expired() ? 1 : 0);
    // Leaves at once, without static destructors or exit handlers, so nothing after the report can
    // change the exit code.
    std::_Exit(0);
}

// The expected 2097152 is 2 × 1024 × 1024 bytes.
TEST(CliReceiveLoop, WorkerHasATwoMebibyteStackAndDropsItsInputsThere) {
    // This style runs the test program anew for the child instead of only forking it, which gives
    // the fresh process the stack size depends on.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(worker_stack_and_inputs(), ::testing::ExitedWithCode(0),
                "stack 2097152, same thread 0, inputs dropped 1");
}

}  // namespace
}  // namespace kev::cli
