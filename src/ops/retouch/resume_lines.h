// What the resume says of its own steps. Internal to the resume.
#pragma once

#include "ops/engine/op_message.h"
#include "ops/retouch/resume.h"
#include "util/error.h"

namespace kev::ops::retouch::resume_detail {

// "Готово за прошлый сеанс: …" and "Ещё … обрабатываются на сервере …" as the counts call for.
void report_counts(const ResumeCounts& counts, const OpSender& sender);

// A failed status request, in the user's words.
void report_status_failure(const Error& e, const OpSender& sender);

}  // namespace kev::ops::retouch::resume_detail
