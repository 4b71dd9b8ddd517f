#include "cli/catalog_operations.h"

#include "ops/engine/run_cli_op.h"

#if defined(KEV_HAVE_OPS_CATALOG)
#include "ops/catalog/restore.h"
#endif

namespace kev::cli {

// The teachers' catalog is not part of this build yet; each command says so instead of
// pretending to have done its work. Replace each body with the catalog's own call.

CatalogResult run_restore_catalog(api::ApiClient& client, const std::filesystem::path& catalog,
                                  bool merge, const ops::OpSender& sender) {
#if defined(KEV_HAVE_OPS_CATALOG)
    return ops::catalog::restore_catalog(client, catalog, merge, sender);
#else
    (void)client, (void)catalog, (void)merge, (void)sender;
    return fail(ops::op_unavailable_text("catalog-restore"));
#endif
}

CatalogResult run_sync_catalog(api::ApiClient&, const std::filesystem::path&,
                               std::optional<std::uint64_t>, const ops::OpSender&) {
    return fail(ops::op_unavailable_text("catalog-sync"));
}

CatalogResult run_refill_catalog(api::ApiClient&, const std::filesystem::path&, const api::Album&,
                                 const std::filesystem::path&, const ops::OpSender&) {
    return fail(ops::op_unavailable_text("catalog-refill"));
}

}  // namespace kev::cli
