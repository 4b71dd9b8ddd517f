// The question a run asks before its first packet leaves: does the service hold any of these
// frames already? A job's id follows from its reserve copy alone, so a frame sent by an
// earlier session whose pending store is lost or damaged, or by another install working on
// the same order, has the same id now, and the service's answer is the only sure record of
// it. Internal to the retouch engine.
#pragma once

#include <vector>

#include "ops/retouch/frames.h"
#include "ops/retouch/run_state.h"

namespace kev::ops::retouch::detail {

// Asks the service about every frame (a few dozen ids a request, a failed request tried
// again). Takes out of `frames`:
// - those the service holds (in work or done): they become the run's jobs as if accepted
//   now (tracked, in the pending store, counted as accepted), so their results are fetched
//   and placed and nothing is sent for them;
// - those it could not be asked about: their originals go back into album/jpg and they count
//   as errors; when nothing is left to follow, the run's outcome says why nothing was sent.
// What is left is sent.
void take_known_frames(RunContext& c, std::vector<RetouchFrame>& frames);

}  // namespace kev::ops::retouch::detail
