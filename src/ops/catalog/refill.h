// The refill: the teacher portraits of one order taken into the local catalog as new photos
// (state "new"), with their fingerprints, in the school's catalog.json and in the journal.
// Nothing is sent to the service; the synchronisation does that later.
#pragma once

#include <filesystem>

#include "api/api_client.h"
#include "api/records.h"
#include "ops/catalog/server_catalog.h"
#include "ops/engine/op_message.h"

namespace kev::ops::catalog {

// album_root is the order folder or its "album" folder. Sends Progress and Log (never Done).
// Result: "пополнено: {} фото (пропущено дублей/отсутствующих: {}); нажмите «Синхронизировать
// каталог» для отправки", or the error that stopped it.
CatalogText refill_catalog_from_order(const api::ApiClient& client,
                                      const std::filesystem::path& root, const api::Album& album,
                                      const std::filesystem::path& album_root,
                                      const OpSender& sender);

}  // namespace kev::ops::catalog
