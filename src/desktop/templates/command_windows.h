// The commands whose first step is a dialog of this folder: the album and vignette template
// dialogs and the build options dialog in its two modes. UI thread only.
#pragma once

#include "desktop/shell/desk_state.h"

namespace kev::desktop::templates {

// Registers the dialogs' openers as the desk's window commands (tmpl_album, tmpl_vin,
// build_vins, build_sotrvins).
void install_command_windows(shell::DeskState& desk);

}  // namespace kev::desktop::templates
