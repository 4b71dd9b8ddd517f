/*
 * Collects one event at a time and turns its lines into progress messages or a final outcome. The
 * data calls fill one reader per line, line_end closes the line and counts what it kept, and end
 * reads the lines in order. The lines share one result batch and one memory budget, which
 * drop_event clears after a completed or refused event; the outcome stays.
 */
#include "ops/layouts/job_events.h"

#include <fmt/format.h>

#include "ops/layouts/counted_texts.h"
#include "ops/layouts/job_event.h"
#include "ops/layouts/job_runner.h"

namespace kev::ops::layouts {

namespace {

using Fed = EventStreamParser::Fed;

std::string join(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& n : names) {
        if (!out.empty())
            out += ", ";
        out += n;
    }
    return out;
}

}  // namespace

std::string event_too_large_text() {
    return fmt::format("Сервер событий прислал событие больше {} МиБ — чтение прервано.",
                       EVENT_BUFFER_LIMIT >> 20);
}

JobEventSink::JobEventSink(OrderPlace place, const OpSender& sender, std::string label,
                           ResultLimits limits, std::size_t event_limit)
    : place_(std::move(place)),
      sender_(sender),
      label_(std::move(label)),
      limits_(std::move(limits)),
      event_limit_(event_limit) {}

JobEventSink::~JobEventSink() {
    drop_event();
}

void JobEventSink::drop_event() {
    batch_.reset();  // its workers stop first
    lines_.clear();  // the files of the lines go
    line_open_ = false;
    event_held_ = 0;
}

// No reason given means the event passed its limit. The reason is held by value, since drop_event
// destroys the reader it may come from.
Fed JobEventSink::refuse(std::optional<std::string> why) {
    outcome_ = fail(why ? std::move(*why) : event_too_large_text());
    drop_event();
    return Fed::TooLarge;
}

// A line may come in several pieces: the first opens its reader, and later ones go to the same
// reader until line_end.
Fed JobEventSink::data(std::string_view piece) {
    if (!line_open_) {
        if (event_held_ + EVENT_LINE_COST > event_limit_)
            return refuse(std::nullopt);
        event_held_ += EVENT_LINE_COST;
        if (!batch_)
            batch_ = std::make_unique<ResultBatch>(place_.folder(), limits_);
        // The reader is given what the event has left. With a limit of 1000, the first line costs
        // 256 and gets 744; if it keeps 100, the second gets 1000 - 356 - 256 = 388.
        lines_.push_back(std::make_unique<EventDataReader>(*batch_, event_limit_ - event_held_));
        line_open_ = true;
    }
    if (!lines_.back()->feed(piece))
        return refuse(lines_.back()->refusal());
    return Fed::More;
}

Fed JobEventSink::line_end() {
    // A line without a value is an empty payload: nothing to read in it.
    if (line_open_) {
        event_held_ += lines_.back()->rest().size();
        line_open_ = false;
    }
    return Fed::More;
}

Fed JobEventSink::end() {
    std::optional<Result<std::string, std::string>> ended;
    // The first failed or done line settles the outcome; lines after it are not read.
    for (auto& line : lines_) {
        const auto event = summarise_job_event(line->rest());
        if (!event)
            continue;
        // Sent before the status is looked at, so the progress in a final payload is still
        // reported.
        if (event->progress)
            sender_.progress(*event->progress, JOB_PROGRESS_TOTAL);
        if (event->status == "failed") {
            ended = fail(fmt::format("Генерация не удалась: {}",
                                     event->error.value_or("неизвестная ошибка")));
            break;
        }
        if (event->status == "done") {
            // The files would go to an order folder renamed or moved while the job ran.
            if (auto moved = place_.moved(false)) {
                ended = fail(std::move(*moved));
                break;
            }
            const std::size_t entries = line->entry_count();
            // A commit that succeeds without writing a file still ends the job as an error.
            auto names = line->commit(sender_);
            if (!names)
                ended = fail(std::move(names).error());
            else if (names->empty())
                ended = fail(no_files_written_text(entries));
            else
                ended = fmt::format("{}: {}.\nФайлы лежат в album\\albumlayouts.", label_,
                                    join(*names));
            break;
        }
    }
    drop_event();
    if (!ended)
        return Fed::More;
    outcome_ = std::move(ended);
    return Fed::Stopped;
}

}  // namespace kev::ops::layouts
