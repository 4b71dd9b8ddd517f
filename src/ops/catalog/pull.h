// The pull: brings the local catalog folder in line with the service's catalog, in merge mode
// ("Слить", and the synchronisation) or overwrite mode ("Поверх").
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "api/api_client.h"
#include "ops/catalog/server_catalog.h"
#include "ops/catalog/sync_handover.h"
#include "ops/engine/op_message.h"

namespace kev::ops::catalog {

inline constexpr int PREVIEW_TIMEOUT_SECS = 30;

// "городов +{}, школ +{}, учителей +{}, фото +{} (скачано превью {})"
std::string pull_summary_text(const PullSummary& s);

// Sends Progress and Log (never Done). Result: the summary text, or the error that stopped
// it ("создать город: {}", "создать учителя: {}", or a manifest or journal write error).
CatalogText apply_server_catalog(const api::ApiClient& client, const std::filesystem::path& root,
                                 const ServerCatalog& server, bool merge, const OpSender& sender);
// The same, letting go of each city's records once it is settled (a large catalog's records
// weigh more than its reply); with a handover, what it leaves there for the push after it.
CatalogText apply_server_catalog(const api::ApiClient& client, const std::filesystem::path& root,
                                 ServerCatalog&& server, bool merge, const OpSender& sender,
                                 SyncHandover* handover = nullptr);

}  // namespace kev::ops::catalog
