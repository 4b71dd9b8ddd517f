#include "ops/engine/order_folder.h"

#include <system_error>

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

}  // namespace

std::optional<std::string> order_folder_moved_text(const fs::path& folder) {
    std::error_code ec;
    const auto type = fs::status(folder, ec).type();
    if (type == fs::file_type::not_found || (!ec && type != fs::file_type::directory)) {
        return fmt::format("Ничего не сделано: папки заказа {} больше нет на месте — {}",
                           folder.string(), CHOOSE_AGAIN);
    }
    if (gone(folder / "album.info")) {
        return fmt::format("Ничего не сделано: в папке заказа {} больше нет album.info — {}",
                           folder.string(), CHOOSE_AGAIN);
    }
    return std::nullopt;
}

}  // namespace kev::ops
