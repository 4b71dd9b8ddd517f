// The teachers' catalog operations: each returns its final result, which the caller sends as
// the one Done. The command line runs them on its worker; the desktop on a worker that holds
// the client lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "api/api_client.h"
#include "api/records.h"
#include "ops/engine/op_message.h"
#include "util/result.h"

namespace kev::ops::catalog {

using CatalogResult = Result<std::string, std::string>;

CatalogResult run_restore_catalog(api::ApiClient& client, const std::filesystem::path& catalog,
                                  bool merge, const OpSender& sender);
CatalogResult run_sync_catalog(api::ApiClient& client, const std::filesystem::path& catalog,
                               std::optional<std::uint64_t> album_id, const OpSender& sender);
CatalogResult run_refill_catalog(api::ApiClient& client, const std::filesystem::path& catalog,
                                 const api::Album& album, const std::filesystem::path& order_folder,
                                 const OpSender& sender);

}  // namespace kev::ops::catalog
