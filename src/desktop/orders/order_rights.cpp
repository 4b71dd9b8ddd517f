/*
 * Links a folder on disk to an order through its album.info. One path reads that file, asks the
 * server about ownership and tariff, and returns the texts to show; the other prepares a folder
 * for a chosen order and refuses one that holds a different order. Failures come back as text for
 * the user, and the first one ends the work.
 */
#include "desktop/orders/order_rights.h"

#include <system_error>

#include <fmt/format.h>

#include "util/file_io.h"

namespace kev::desktop::orders {

std::string order_title_line(const api::Album& album) {
    return fmt::format("{}, ID {}", album.title, album.id);
}

std::string order_details_line(const api::Album& album) {
    return fmt::format("{} · макет «{}» · статус «{}»", album.org_name, album.album_title,
                       album.status);
}

// Free, non-demo tariffs get the short text without a name. For the others pay_need decides the
// payment word: 10 gives "оплачен", 11 gives "требует оплаты".
std::string order_tariff_line(const api::Tariff& tariff) {
    if (tariff.isfree == 1 && tariff.isdemo != 1)
        return "Доступ открыт";
    const char* payment = tariff.pay_need < 11 ? "оплачен" : "требует оплаты";
    return fmt::format("Тариф «{}»: {}, доступ открыт", tariff.title, payment);
}

// Each step needs the one before: the id comes from album.info, and the tariff is requested only
// once the order is known to belong to this account.
Result<OrderRights, std::string> check_order_rights(const api::ApiClient& client,
                                                    const std::filesystem::path& folder) {
    auto album = api::read_album_info(folder);
    if (!album)
        return fail(album.error().top());
    auto mine = client.is_user_album(album->id);
    if (!mine)
        return fail(mine.error().top());
    // A successful answer of "no" is separate from a failed request, which has already returned
    // its own error above.
    if (!*mine)
        return fail(fmt::format("Заказ {} не принадлежит этой учётной записи.", album->id));
    auto tariff = client.get_rights(album->id);
    if (!tariff)
        return fail(tariff.error().top());
    OrderRights rights;
    rights.order_title = order_title_line(*album);
    rights.order_details = order_details_line(*album);
    rights.order_tariff = order_tariff_line(*tariff);
    rights.album_id = album->id;
    // The tariff is moved out last, since the tariff line above still reads it.
    rights.tariff = std::move(tariff).value();
    return rights;
}

// Returns the reason to refuse the folder, or nothing when it is free or already holds this same
// order. Only ids are compared, so a changed title does not matter.
std::optional<std::string> other_order_in(const api::Album& album,
                                          const std::filesystem::path& folder) {
    std::error_code ec;
    // A missing file leaves ec clear and means the folder is free. If the check itself fails, the
    // code goes on to the read, so the folder is not taken for free on an unclear answer.
    if (!std::filesystem::exists(folder / "album.info", ec) && !ec)
        return std::nullopt;
    auto there = api::read_album_info(folder);
    if (!there)
        return fmt::format(
            "В папке {} уже есть album.info, и он не читается ({}). Выберите "
            "пустую папку или папку заказа {}.",
            folder.string(), there.error().top(), album.id);
    if (there->id == album.id)
        return std::nullopt;
    return fmt::format(
        "В папке {} уже лежит другой заказ: ID {} «{}». Выберите пустую папку или "
        "папку заказа {}.",
        folder.string(), there->id, there->title, album.id);
}

Result<void, std::string> init_order_folder(const api::Album& album,
                                            const std::filesystem::path& folder) {
    // The photos of a folder belong to the order of its album.info: another order written over
    // it would take them over.
    if (auto refusal = other_order_in(album, folder))
        return fail(std::move(*refusal));
    // Written before the subfolders. If creating one of them fails, album.info stays, and a
    // repeated call for the same order passes the check above and continues.
    if (auto written = api::write_album_info(folder, album); !written)
        return fail(written.error().top());
    for (const char* sub : {"capturedphotos/Demo/jpg", "capturedphotos/Demo/cr3", "album"}) {
        const std::filesystem::path path = folder / sub;
        std::error_code ec;
        // A directory that already exists is not an error, so a folder of the same order can be
        // prepared again.
        std::filesystem::create_directories(path, ec);
        if (ec)
            return fail(fmt::format("Не удалось создать {}: {}", path.string(),
                                    fileio::errno_text(ec.value())));
    }
    return {};
}

}  // namespace kev::desktop::orders
