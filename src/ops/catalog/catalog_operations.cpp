#include "ops/catalog/catalog_operations.h"

#include "ops/catalog/push.h"
#include "ops/catalog/restore.h"
#include "ops/engine/op_registry.h"

namespace kev::ops::catalog {

Result<CatalogSummary, std::string> run_restore_summary(const std::filesystem::path& catalog,
                                                        const nlohmann::json& getcat_reply) {
    auto s = catalog_restore_summary(catalog, getcat_reply);
    if (!s)
        return fail(std::move(s).error());
    return CatalogSummary{s->new_cities, s->new_schools, s->new_teachers, s->new_photos,
                          s->has_local_files};
}

CatalogResult run_restore_catalog(api::ApiClient& client, const std::filesystem::path& catalog,
                                  bool merge, const OpSender& sender) {
    return restore_catalog(client, catalog, merge, sender);
}

CatalogResult run_sync_catalog(api::ApiClient& client, const std::filesystem::path& catalog,
                               std::optional<std::uint64_t> album_id, const OpSender& sender) {
    return sync_catalog(client, catalog, album_id, sender);
}

// Not part of this build yet: each command says so instead of pretending to have done its work.

CatalogResult run_refill_catalog(api::ApiClient&, const std::filesystem::path&, const api::Album&,
                                 const std::filesystem::path&, const OpSender&) {
    return fail(op_unavailable_text("catalog-refill"));
}

}  // namespace kev::ops::catalog
