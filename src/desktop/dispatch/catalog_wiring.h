// The teachers' catalog operations as the desktop's command dispatch runs them.
#pragma once

#include "desktop/dispatch/desk_state.h"

namespace kev::desktop {

// The operations this build has; the others stay empty (their commands answer as unfinished).
CatalogOps catalog_operations();

}  // namespace kev::desktop
