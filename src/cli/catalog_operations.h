// The teachers' catalog operations as the command line runs them on its worker: each returns
// its final result, which the worker sends as the one Done.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "api/api_client.h"
#include "api/records.h"
#include "ops/engine/op_message.h"
#include "util/result.h"

namespace kev::cli {

using CatalogResult = Result<std::string, std::string>;

CatalogResult run_restore_catalog(api::ApiClient& client, const std::filesystem::path& catalog,
                                  bool merge, const ops::OpSender& sender);
CatalogResult run_sync_catalog(api::ApiClient& client, const std::filesystem::path& catalog,
                               std::optional<std::uint64_t> album_id, const ops::OpSender& sender);
CatalogResult run_refill_catalog(api::ApiClient& client, const std::filesystem::path& catalog,
                                 const api::Album& album, const std::filesystem::path& order_folder,
                                 const ops::OpSender& sender);

}  // namespace kev::cli
