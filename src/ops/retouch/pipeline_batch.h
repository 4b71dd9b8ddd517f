// The pending store's bookkeeping of a run's status loop: the jobs the service accepted, their
// results' addresses and the jobs that ended, written to the store together.
#pragma once

#include <map>
#include <set>
#include <string>

#include "ops/retouch/pending_store.h"
#include "ops/retouch/run_state.h"

namespace kev::ops::retouch::detail {

// The status loop's changes of the pending store, written together once after a status
// round (the senders write their packets themselves, one write each way), each write as long
// as what changed (PendingBook).
class PendingBatch {
  public:
    void set_out(const std::string& id, const std::string& out);
    void erase(const std::string& id);
    // The job stays, one more failed download counted against it.
    void count_failed_fetch(const std::string& id);
    void flush(RunContext& c);

  private:
    std::map<std::string, std::string> out_;
    std::set<std::string> erased_;
    std::set<std::string> failed_;
};

// A sender's records in the store, each written at once: the frames of a packet about to be
// submitted (false when the store could not be written: the packet then stays home), then
// which of them the service took (the others leave the store).
bool record_submitting(RunContext& c, const std::vector<const RetouchFrame*>& frames);
void record_accepted(RunContext& c, const std::vector<const RetouchFrame*>& frames,
                     const std::vector<std::string>& accepted);

// Tracks the frames of a packet that the service accepted (its sender has recorded them in
// the store) and logs the packet.
void take_handover(RunContext& c, Handover h);

// Stops waiting for every tracked job: its original back into album/jpg, its pending entry
// kept, so that the next session asks the service about it before the frame could go again.
void give_up_tracked(RunContext& c);

// Puts a failed job's original back, counting it when it stays in the reserve.
PutBack put_back_original(RunContext& c, const std::string& id, const RetouchJobRef& job);

}  // namespace kev::ops::retouch::detail
