// The restore from the service: getcat, then the pull in merge ("Слить") or overwrite
// ("Поверх") mode.
#pragma once

#include <filesystem>

#include "api/api_client.h"
#include "ops/catalog/server_catalog.h"
#include "ops/engine/op_message.h"

namespace kev::ops::catalog {

// Overwrite first moves the root catalog_journal.json and each school's catalog.json aside to
// ".bak" beside themselves (one level: an older ".bak" is replaced), so the pull starts anew
// and nothing is lost. Sends Log and Progress; the caller sends the result as the one Done.
CatalogText restore_catalog(const api::ApiClient& client, const std::filesystem::path& root,
                            bool merge, const OpSender& sender);

}  // namespace kev::ops::catalog
