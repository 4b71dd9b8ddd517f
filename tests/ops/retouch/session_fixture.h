// The studio's next session on an order (the command line's retouch: the earlier jobs, the
// unsent originals, the run) and what every frame cost: how often its bytes reached the
// service, each time a charge.
#pragma once

#include <map>
#include <string>

#include "retouch_fixture.h"

#include "ops/retouch/reserve_jobs.h"
#include "ops/retouch/resume.h"

namespace kev::ops::retouch::test {

inline std::map<std::string, int> times_sent(const standin::RetouchService& service) {
    std::map<std::string, int> sent;
    for (const auto& sub : service.submissions()) {
        for (const auto& file : sub.files) {
            ++sent[file.file_name];
        }
    }
    return sent;
}

// The resume's grace for packets the service may not have stored yet, shortened.
inline ResumeOptions quick_resume() {
    ResumeOptions options;
    options.unknown_grace = std::chrono::milliseconds(60);
    options.unknown_ask_period = std::chrono::milliseconds(10);
    options.expiry_recheck.pauses = quick_rechecks();
    return options;
}

// For a case where the service comes to know a job after some asks: the wait ends as soon as
// it does, so a long grace costs nothing there, and it must outlast both a slow (sanitized)
// status round trip and the whole second by which the time a packet set out is stored.
inline ResumeOptions patient_resume(std::chrono::milliseconds grace = std::chrono::seconds(10)) {
    ResumeOptions options = quick_resume();
    options.unknown_grace = grace;
    return options;
}

inline Collected next_session(RetouchTest& t, const ResumeOptions& options = quick_resume()) {
    auto ch = make_op_channel();
    const auto earlier = resume_pending_retouch(*t.client_, t.base_, t.order_, ch.sender, options);
    for (const auto& name : restore_unsent_originals(t.order_, t.base_)) {
        ch.sender.log(restored_original_line(name));
    }
    run_retouch_op(*t.client_, t.order_, nullptr, t.base_, ch.sender, t.timings_, earlier);
    return t.collect(ch);
}

// The command line's whole retouch: the reserve copies no job names asked about first, then
// as next_session.
inline Collected cli_session(RetouchTest& t, const ResumeOptions& options = quick_resume()) {
    auto ch = make_op_channel();
    adopt_reserve_jobs(*t.client_, t.base_, t.order_, ch.sender);
    const auto earlier = resume_pending_retouch(*t.client_, t.base_, t.order_, ch.sender, options);
    for (const auto& name : restore_unsent_originals(t.order_, t.base_)) {
        ch.sender.log(restored_original_line(name));
    }
    run_retouch_op(*t.client_, t.order_, nullptr, t.base_, ch.sender, t.timings_, earlier);
    return t.collect(ch);
}

}  // namespace kev::ops::retouch::test
