#include "ops/retouch/resume_expired.h"

#include "ops/retouch/counted_texts.h"
#include "ops/retouch/expiry_counts.h"
#include "ops/retouch/job_id.h"
#include "ops/retouch/lost_frames.h"
#include "ops/retouch/pending_store.h"

namespace kev::ops::retouch::resume_detail {

// The expired results: their jobs leave the store, each expiry is counted and the original
// comes back.
void return_expired_jobs(const std::filesystem::path& base_dir,
                         const std::filesystem::path& store_dir,
                         const std::vector<ExpiredJob>& expired, const OpSender& sender) {
    std::vector<std::string> repeated;
    std::uint64_t not_returned = 0;
    for (const auto& e : expired) {
        remove_pending_retouch_item(store_dir, e.id);
        // Lost again: sent once more it would be paid for at every activation.
        if (count_expiry(store_dir, base_dir, e.dst, e.name).losses > 1) {
            repeated.push_back(e.name);
            note_frame_left_to_studio(e.dst, e.name, e.bak ? *e.bak : e.dst / e.name);
        }
        if (e.bak &&
            !original_is_back(restore_from_reserve(e.name, *e.bak, e.dst, sender, true, e.id))) {
            ++not_returned;
        }
    }
    if (expired.empty()) {
        return;
    }
    sender.log(expired_line(expired.size(), repeated.size(), not_returned));
    for (const auto& name : repeated) {
        sender.log(frame_left_to_studio_line(name));
    }
}

}  // namespace kev::ops::retouch::resume_detail
