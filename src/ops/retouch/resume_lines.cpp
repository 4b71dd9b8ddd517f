/*
 * Words what the resume found as log lines for the user: the jobs already fetched or still in
 * work, and a status request that failed. Both functions only log and send no Done.
 */
#include "ops/retouch/resume_lines.h"

#include <fmt/format.h>

#include "ops/retouch/counted_texts.h"
#include "ops/retouch/kept_texts.h"
#include "ops/retouch/service_client.h"

namespace kev::ops::retouch::resume_detail {

void report_counts(const ResumeCounts& counts, const OpSender& sender) {
    // A count of zero gives no line, so a resume with neither kind of job logs nothing here.
    if (counts.downloaded > 0) {
        sender.log(resumed_done_line(counts.downloaded));
    }
    if (counts.in_work > 0) {
        sender.log(still_in_work_line(counts.in_work));
    }
}

void report_status_failure(const Error& e, const OpSender& sender) {
    // A 401 gets its own line and returns, since the frames can be checked only after a new
    // sign-in.
    if (e.api_error() && e.api_error()->kind == ApiError::Kind::Unauthorized) {
        sender.log(
            "Незавершённые кадры заказа не проверены: сессия истекла — нужно войти заново; "
            "проверю их после входа, повторно они не отправятся.");
        return;
    }
    sender.log(
        fmt::format("{} ({}) — незавершённые кадры заказа проверю при следующем его открытии.",
                    answered_with_status(e) ? "Сервер ретуши ответил ошибкой на запрос статуса"
                                            : "Сервер ретуши не отвечает",
                    service_error_text(e)));
}

}  // namespace kev::ops::retouch::resume_detail
