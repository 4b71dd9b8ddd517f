// The receive loop with scripted operations on the worker.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "cli/receive_loop.h"

namespace kev::cli {
namespace {

struct Printed {
    CliResult result = fail(Error("not run"));
    std::string out;
    std::string err;
};

template <class Body>
Printed run_scripted(Body body) {
    std::ostringstream out, err;
    Printed p;
    p.result = run_on_worker(std::move(body), out, err);
    p.out = out.str();
    p.err = err.str();
    return p;
}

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
    auto result = run_on_worker(
        [](ops::OpSender s) {
            for (std::uint64_t i = 1; i <= 20000; ++i) {
                s.progress(i, 20000);
                if (i % 5000 == 0)
                    s.log(fmt::format("log {}", i));
            }
            s.done_ok("T");
        },
        both, both);
    ASSERT_TRUE(result.ok());
    std::string expected;
    for (std::uint64_t i = 1; i <= 20000; ++i) {
        expected += fmt::format("прогресс: {}/20000\n", i);
        if (i % 5000 == 0)
            expected += fmt::format("log {}\n", i);
    }
    EXPECT_EQ(both.str(), expected);
}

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

TEST(CliReceiveLoop, NoDoneIsAnError) {
    auto p = run_scripted([](ops::OpSender s) { s.log("работаю"); });
    ASSERT_FALSE(p.result.ok());
    EXPECT_EQ(p.result.error().top(), "Команда не вернула результат.");
    EXPECT_EQ(p.out, "работаю\n");
}

TEST(CliReceiveLoop, WaitsForSenderClonesOnOtherThreads) {
    auto p = run_scripted([](ops::OpSender s) {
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
    bool same_thread = true;
    const auto main_id = std::this_thread::get_id();
    auto owned = std::make_shared<int>(1);
    std::weak_ptr<int> watch = owned;
    auto p = run_scripted([&, owned = std::move(owned)](ops::OpSender s) mutable {
        pthread_attr_t attr;
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
        same_thread = std::this_thread::get_id() == main_id;
        owned.reset();
        s.done_ok("x");
    });
    std::fprintf(stderr, "stack %zu, same thread %d, inputs dropped %d\n", stack,
                 same_thread ? 1 : 0, watch.expired() ? 1 : 0);
    std::_Exit(0);
}

TEST(CliReceiveLoop, WorkerHasATwoMebibyteStackAndDropsItsInputsThere) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(worker_stack_and_inputs(), ::testing::ExitedWithCode(0),
                "stack 2097152, same thread 0, inputs dropped 1");
}

}  // namespace
}  // namespace kev::cli
