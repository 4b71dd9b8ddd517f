// One event payload of a job's stream. A done event can carry every result file of the job,
// so the payload is read twice with a streaming reader instead of being held as a tree: once
// for its progress and status, and once more, only for a done job, for the result entries,
// handed over one at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kev::ops::layouts {

struct JobEventSummary {
    // The per cent done: the number truncated toward zero, negative numbers giving 0 and
    // numbers past the unsigned 64-bit range its maximum. Absent for a non-number.
    std::optional<std::uint64_t> progress;
    std::optional<std::string> status;  // when it is a text
    std::optional<std::string> error;   // when it is a text
};

// The payload is read as UTF-8 with every invalid sequence replaced by U+FFFD and Unicode
// white space (NBSP, form feed, vertical tab, CR …) removed at both ends. Nothing when it is
// then not one JSON document or its value is not an object.
std::optional<JobEventSummary> summarise_job_event(std::string_view payload);

// Hands each member of the payload's "result" object (when it is one) to on_entry, in the
// order written: the name, and the value when it is a text (else nothing). Later members of
// the same name come later.
using ResultEntryHandler =
    std::function<void(const std::string& name, const std::optional<std::string>& value)>;
void for_each_result_entry(std::string_view payload, const ResultEntryHandler& on_entry);

}  // namespace kev::ops::layouts
