// The events of one subscription to a job's topic, as the event stream hands them over: each
// data line of an event is a payload of its own, read as the job's progress and status once
// its event is complete. Progress goes to the operation's sender as it comes; a payload that
// says "failed" or "done" ends the reading, "done" after the result files of its line are
// written, unless the order folder has gone meanwhile: then the move is the outcome and
// nothing is written. A payload that is empty, no JSON or no object is passed over without a
// message.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ops/engine/op_message.h"
#include "ops/engine/order_folder.h"
#include "ops/layouts/event_stream.h"
#include "ops/layouts/result_files.h"
#include "util/result.h"

namespace kev::ops::layouts {

// Memory counted for each data line of an event, beside its bytes: many tiny lines are held
// within the same limit as a few long ones.
inline constexpr std::size_t EVENT_LINE_COST = 256;

// The text for an event past EVENT_BUFFER_LIMIT.
std::string event_too_large_text();

class JobEventSink final : public EventStreamParser::Sink {
  public:
    // event_limit: the most one event may hold without its result texts (all its lines).
    // `place`: the order folder as the run found it, where the result files go.
    JobEventSink(OrderPlace place, const OpSender& sender, std::string label,
                 ResultLimits limits = {}, std::size_t event_limit = EVENT_BUFFER_LIMIT);
    // The same for the folder as it is now.
    JobEventSink(const std::filesystem::path& order_folder, const OpSender& sender,
                 std::string label, ResultLimits limits = {},
                 std::size_t event_limit = EVENT_BUFFER_LIMIT)
        : JobEventSink(OrderPlace(order_folder), sender, std::move(label), std::move(limits),
                       event_limit) {}
    ~JobEventSink() override;
    JobEventSink(const JobEventSink&) = delete;
    JobEventSink& operator=(const JobEventSink&) = delete;

    EventStreamParser::Fed data(std::string_view piece) override;
    EventStreamParser::Fed line_end() override;
    EventStreamParser::Fed end() override;

    // Once an event said done or failed, or broke a limit: the success or error text.
    const std::optional<Result<std::string, std::string>>& outcome() const { return outcome_; }

  private:
    EventStreamParser::Fed refuse(std::optional<std::string> why);
    void drop_event();

    OrderPlace place_;
    const OpSender& sender_;
    std::string label_;
    ResultLimits limits_;
    std::size_t event_limit_;
    std::optional<Result<std::string, std::string>> outcome_;

    std::vector<std::unique_ptr<EventDataReader>> lines_;  // of the event being read
    bool line_open_ = false;
    std::size_t event_held_ = 0;
    // Declared after the lines: its workers stop before the lines go.
    std::unique_ptr<ResultBatch> batch_;
};

}  // namespace kev::ops::layouts
