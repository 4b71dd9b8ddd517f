#include "ops/catalog/catalog_operations.h"

#include "ops/catalog/push.h"
#include "ops/catalog/refill.h"
#include "ops/catalog/restore.h"

namespace kev::ops::catalog {

CatalogResult run_restore_catalog(api::ApiClient& client, const std::filesystem::path& catalog,
                                  bool merge, const OpSender& sender) {
    return restore_catalog(client, catalog, merge, sender);
}

CatalogResult run_sync_catalog(api::ApiClient& client, const std::filesystem::path& catalog,
                               std::optional<std::uint64_t> album_id, const OpSender& sender) {
    return sync_catalog(client, catalog, album_id, sender);
}

CatalogResult run_refill_catalog(api::ApiClient& client, const std::filesystem::path& catalog,
                                 const api::Album& album, const std::filesystem::path& order_folder,
                                 const OpSender& sender) {
    return refill_catalog_from_order(client, catalog, album, order_folder, sender);
}

}  // namespace kev::ops::catalog
