// The shell's entry into the command, order and update areas: one installer for all three,
// since they share their state (see desk.h).
#pragma once

#include "desktop/dispatch/desk.h"

namespace kev::desktop::dispatch {

inline void install_hooks(ShellContext& ctx) {
    install_desk(ctx);
}

}  // namespace kev::desktop::dispatch
