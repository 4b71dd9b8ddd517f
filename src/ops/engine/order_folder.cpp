/*
 * Tells whether an order's folder and its album.info are still in place, and words the refusal if
 * not. Both public ways in share moved_text: the free function demands album.info, while
 * OrderPlace demands it only if it was there at construction.
 */
#include "ops/engine/order_folder.h"

#include <system_error>
#include <utility>

#include <fmt/format.h>

namespace kev::ops {

namespace fs = std::filesystem;

namespace {

constexpr const char* CHOOSE_AGAIN =
    "заказ переименован или перемещён. Выберите заказ заново на его новом месте (Файл → "
    "«Выбрать активный альбом»).";

// Only a definite "no such entry" counts: a path that cannot be examined may well be there.
bool gone(const fs::path& path) {
    std::error_code ec;
    return fs::status(path, ec).type() == fs::file_type::not_found;
}

std::optional<std::string> moved_text(const fs::path& folder, const char* lead, bool with_info) {
    std::error_code ec;
    const auto type = fs::status(folder, ec).type();
    // The type is tested before ec because a missing path may set ec as well. Any other error,
    // such as no permission, leaves the folder counted as present; a plain file in its place
    // counts as gone.
    if (type == fs::file_type::not_found || (!ec && type != fs::file_type::directory)) {
        return fmt::format("{}: папки заказа {} больше нет на месте — {}", lead, folder.string(),
                           CHOOSE_AGAIN);
    }
    if (with_info && gone(folder / "album.info")) {
        return fmt::format("{}: в папке заказа {} больше нет album.info — {}", lead,
                           folder.string(), CHOOSE_AGAIN);
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> order_folder_moved_text(const fs::path& folder) {
    return moved_text(folder, "Ничего не сделано", true);
}

// folder_ is declared first, so it is set before had_info_ reads it.
OrderPlace::OrderPlace(fs::path folder)
    : folder_(std::move(folder)), had_info_(!gone(folder_ / "album.info")) {}

std::optional<std::string> OrderPlace::moved(bool midway) const {
    return moved_text(folder_, midway ? "Остановлено" : "Ничего не сделано", had_info_);
}

}  // namespace kev::ops
