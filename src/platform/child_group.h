// The process groups of the children this program started and still waits for: each child
// leads a group of its own, and every group ends with the program, however the program ends.
#pragma once

#include <sys/types.h>

namespace kev::platform {

// Notes a child's group so that SIGINT, SIGTERM or SIGHUP sent to this program ends it before
// the program itself goes (the first call sets the handlers, where no other handler is set).
// A group not noted for want of room still dies with its leader through the parent-death
// signal; returns whether it was noted.
bool note_child_group(pid_t group);
void forget_child_group(pid_t group);

// Kills every group still noted, for an exit that skips the waits (the desktop ends with
// _Exit while workers may still wait for a child): the parent-death signal reaches only the
// direct child, not what it started in turn.
void end_child_groups();

}  // namespace kev::platform
