// Where the command, order and update areas plug their handlers into the shell's context
// (ShellContext::hooks). Each area that exists in the tree is installed at start-up.
#pragma once

namespace kev::desktop {

struct ShellContext;

// Runs the installers of the areas present: an area declares
//   namespace kev::desktop::<area> { void install_hooks(ShellContext&); }
// in src/desktop/<area>/install_hooks.h (areas: dispatch, orders, update).
void install_desktop_hooks(ShellContext& ctx);

}  // namespace kev::desktop
