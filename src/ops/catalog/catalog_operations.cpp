#include "ops/catalog/catalog_operations.h"

#include "ops/engine/op_registry.h"

namespace kev::ops::catalog {

// Not part of this build: each command says so instead of pretending to have done its work.

CatalogResult run_restore_catalog(api::ApiClient&, const std::filesystem::path&, bool,
                                  const OpSender&) {
    return fail(op_unavailable_text("catalog-restore"));
}

CatalogResult run_sync_catalog(api::ApiClient&, const std::filesystem::path&,
                               std::optional<std::uint64_t>, const OpSender&) {
    return fail(op_unavailable_text("catalog-sync"));
}

CatalogResult run_refill_catalog(api::ApiClient&, const std::filesystem::path&, const api::Album&,
                                 const std::filesystem::path&, const OpSender&) {
    return fail(op_unavailable_text("catalog-refill"));
}

}  // namespace kev::ops::catalog
