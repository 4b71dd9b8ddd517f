// The teachers' catalog operations: each returns its final result, which the caller sends as
// the one Done. The command line runs them on its worker; the desktop on a worker that holds
// the client lock. Each holds the catalog folder's lock file for its whole run: a second one on
// the same folder, in this process or another, is refused with catalog_busy_text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "api/api_client.h"
#include "api/records.h"
#include "ops/engine/op_message.h"
#include "util/result.h"

namespace kev::ops::catalog {

using CatalogResult = Result<std::string, std::string>;

// What each operation writes into the lock file, for a second run to name it by.
inline constexpr const char* RESTORE_CATALOG_LABEL = "Восстановить каталог с сервера";
inline constexpr const char* SYNC_CATALOG_LABEL = "Синхронизировать каталог";
inline constexpr const char* REFILL_CATALOG_LABEL = "Пополнить каталог из заказа";

// The refusal of a second run; holder is the label the running one wrote (empty when unread).
std::string catalog_busy_text(std::string_view holder);

CatalogResult run_restore_catalog(api::ApiClient& client, const std::filesystem::path& catalog,
                                  bool merge, const OpSender& sender);
CatalogResult run_sync_catalog(api::ApiClient& client, const std::filesystem::path& catalog,
                               std::optional<std::uint64_t> album_id, const OpSender& sender);
CatalogResult run_refill_catalog(api::ApiClient& client, const std::filesystem::path& catalog,
                                 const api::Album& album, const std::filesystem::path& order_folder,
                                 const OpSender& sender);

}  // namespace kev::ops::catalog
