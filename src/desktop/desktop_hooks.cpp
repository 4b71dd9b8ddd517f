#include "desktop/desktop_hooks.h"

// The build defines KEV_HAVE_<AREA>_HOOKS for each area whose install_hooks.h exists, so a
// new area reconfigures and rebuilds this file (a compile-time header probe would not).
#ifdef KEV_HAVE_DISPATCH_HOOKS
#include "desktop/dispatch/install_hooks.h"
#endif
#ifdef KEV_HAVE_ORDERS_HOOKS
#include "desktop/orders/install_hooks.h"
#endif
#ifdef KEV_HAVE_UPDATE_HOOKS
#include "desktop/update/install_hooks.h"
#endif

namespace kev::desktop {

void install_desktop_hooks([[maybe_unused]] ShellContext& ctx) {
#ifdef KEV_HAVE_DISPATCH_HOOKS
    dispatch::install_hooks(ctx);
#endif
#ifdef KEV_HAVE_ORDERS_HOOKS
    orders::install_hooks(ctx);
#endif
#ifdef KEV_HAVE_UPDATE_HOOKS
    update::install_hooks(ctx);
#endif
}

}  // namespace kev::desktop
