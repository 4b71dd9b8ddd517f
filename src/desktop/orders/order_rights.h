// An order folder's rights as the desktop shows and gates them, and the creation of a new
// order folder. Qt-free; check_order_rights runs on a worker that holds the client lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "api/api_client.h"
#include "api/records.h"
#include "util/result.h"

namespace kev::desktop::orders {

struct OrderRights {
    std::string order_title;
    std::string order_details;
    std::string order_tariff;
    std::uint64_t album_id = 0;
    api::Tariff tariff;
};

// "{title}, ID {id}"
std::string order_title_line(const api::Album& album);
// "{org_name} · макет «{album_title}» · статус «{status}»"
std::string order_details_line(const api::Album& album);
// "Доступ открыт" for a free non-demo tariff, else "Тариф «{}»: оплачен|требует оплаты, доступ
// открыт".
std::string order_tariff_line(const api::Tariff& tariff);

// album.info, ownership, rights; errors are the outermost texts.
Result<OrderRights, std::string> check_order_rights(const api::ApiClient& client,
                                                    const std::filesystem::path& folder);

// The refusal text when folder holds album.info of another order than album (or one that
// does not read); nothing for a folder without album.info or with album's own.
std::optional<std::string> other_order_in(const api::Album& album,
                                          const std::filesystem::path& folder);

// album.info and the folders of a new order, in this order: capturedphotos/Demo/jpg,
// capturedphotos/Demo/cr3, album. A folder that holds another order is refused untouched.
Result<void, std::string> init_order_folder(const api::Album& album,
                                            const std::filesystem::path& folder);

}  // namespace kev::desktop::orders
