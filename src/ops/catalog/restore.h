// The restore from the service: getcat, then the pull in merge ("Слить") or overwrite
// ("Поверх") mode.
#pragma once

#include <filesystem>
#include <functional>

#include "api/api_client.h"
#include "ops/catalog/server_catalog.h"
#include "ops/engine/op_message.h"

namespace kev::ops::catalog {

// Overwrite first sets the root catalog_journal.json and each school's catalog.json aside
// beside themselves, so the pull starts anew and nothing is lost. Sends Log and Progress; the
// caller sends the result as the one Done.
CatalogText restore_catalog(const api::ApiClient& client, const std::filesystem::path& root,
                            bool merge, const OpSender& sender);

// The overwrite frame around its pull. Each file goes to the first free name of "{file}.bak",
// "{file}.2.bak", "{file}.3.bak", …, so a backup once made is never replaced by a later run.
// When the pull fails, every file set aside is put back over what the failed run wrote; when
// a file cannot be set aside, those already moved are put back and the pull does not run.
CatalogText restore_over(const std::filesystem::path& root, const OpSender& sender,
                         const std::function<CatalogText()>& pull);

}  // namespace kev::ops::catalog
