// What the resume says of its own steps, and the order's store made ready for it. Internal to
// the resume.
#pragma once

#include <filesystem>

#include "ops/engine/active_order.h"
#include "ops/engine/op_message.h"
#include "ops/retouch/resume.h"
#include "util/error.h"

namespace kev::ops::retouch::resume_detail {

// "Готово за прошлый сеанс: …" and "Ещё … обрабатываются на сервере …" as the counts call for.
void report_counts(const ResumeCounts& counts, const OpSender& sender);

// The order's store, once the single store of earlier versions is split (read once in pieces)
// and whatever of either does not read is set aside, by name.
std::filesystem::path prepared_store(const ActiveOrder& order,
                                     const std::filesystem::path& base_dir, const OpSender& sender);

// A failed status request, in the user's words.
void report_status_failure(const Error& e, const OpSender& sender);

}  // namespace kev::ops::retouch::resume_detail
