/*
 * Fills the desktop's set of catalog operations with adapters around the ops/catalog functions;
 * without KEV_HAVE_OPS_CATALOG the set stays empty, and command_wired then reports catalog_restore
 * as not wired.
 */
#include "desktop/dispatch/catalog_wiring.h"

#if defined(KEV_HAVE_OPS_CATALOG)
#include "ops/catalog/restore.h"
#endif

namespace kev::desktop {

CatalogOps catalog_operations() {
    CatalogOps ops;
#if defined(KEV_HAVE_OPS_CATALOG)
    ops.restore_summary = [](const std::filesystem::path& catalog,
                             const nlohmann::json& reply) -> Result<CatalogSummary, std::string> {
        auto s = ops::catalog::catalog_restore_summary(catalog, reply);
        if (!s)
            return fail(std::move(s).error());
        // The values are filled in by position, so their order must match the fields of
        // CatalogSummary.
        return CatalogSummary{s->new_cities, s->new_schools, s->new_teachers, s->new_photos,
                              s->has_local_files};
    };
    ops.restore = [](api::ApiClient& client, const std::filesystem::path& catalog, bool merge,
                     const ops::OpSender& sender) {
        return ops::catalog::restore_catalog(client, catalog, merge, sender);
    };
#endif
    return ops;
}

}  // namespace kev::desktop
