// The command line's side of an operation: one worker runs it while the main thread prints
// what arrives (Log on standard output; Status and progress on standard error). The last
// Done is the command's result.
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <ostream>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "cli/command_context.h"
#include "ops/engine/op_message.h"
#include "platform/worker_thread.h"

namespace kev::cli {

inline constexpr const char* NO_RESULT_TEXT = "Команда не вернула результат.";

// How often progress is shown: a line per message would be 18,000 lines for a large catalog,
// more than anyone reads. The first value is shown at once, then at most one a period, and
// the newest one always before the result (and before a line that follows a finished count).
struct ProgressPace {
    std::chrono::milliseconds period{250};
    std::function<std::chrono::steady_clock::time_point()> now = [] {
        return std::chrono::steady_clock::now();
    };
};

// Reads until every sender is gone.
CliResult receive_op_result(ops::OpReceiver& receiver, std::ostream& out, std::ostream& err,
                            const ProgressPace& pace = {});

// Runs body(sender) on one worker with a 2 MiB stack and prints what it reports; the worker
// is joined before this returns. An exception that escapes the body ends it with a Done
// error instead of ending the process.
template <class Body>
CliResult run_on_worker(Body body, std::ostream& out, std::ostream& err,
                        const ProgressPace& pace = {}) {
    auto channel = ops::make_op_channel();
    auto worker = platform::WorkerThread::start(
        [body = std::move(body), sender = std::move(channel.sender)]() mutable {
            const ops::OpSender report = sender;
            try {
                body(std::move(sender));
            } catch (const std::exception& e) {
                report.done_err(fmt::format("Внутренняя ошибка: {}", e.what()));
            } catch (...) {
                report.done_err("Внутренняя ошибка.");
            }
        });
    if (!worker)
        return fail(std::move(worker).error());
    auto result = receive_op_result(channel.receiver, out, err, pace);
    (*worker)->join();
    return result;
}

}  // namespace kev::cli
