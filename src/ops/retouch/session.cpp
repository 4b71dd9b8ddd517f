/*
 * Settles what an earlier session left in three steps, each relying on the one before having
 * finished; only the resume's counts go back to the caller, while the restored names are only
 * logged.
 */
#include "ops/retouch/session.h"

#include "ops/retouch/reserve_jobs.h"

namespace kev::ops::retouch {

ResumeCounts open_retouch_session(const api::ApiClient& client,
                                  const std::filesystem::path& base_dir, const ActiveOrder& order,
                                  const OpSender& sender) {
    adopt_reserve_jobs(client, base_dir, order, sender);
    const ResumeCounts counts = resume_pending_retouch(client, base_dir, order, sender);
    for (const auto& name : restore_unsent_originals(order, base_dir)) {
        sender.log(restored_original_line(name));
    }
    return counts;
}

}  // namespace kev::ops::retouch
