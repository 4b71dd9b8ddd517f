#include "desktop/desktop_hooks.h"

#if __has_include("desktop/dispatch/install_hooks.h")
#include "desktop/dispatch/install_hooks.h"
#define KEV_HAVE_DISPATCH_HOOKS 1
#endif
#if __has_include("desktop/orders/install_hooks.h")
#include "desktop/orders/install_hooks.h"
#define KEV_HAVE_ORDERS_HOOKS 1
#endif
#if __has_include("desktop/update/install_hooks.h")
#include "desktop/update/install_hooks.h"
#define KEV_HAVE_UPDATE_HOOKS 1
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
