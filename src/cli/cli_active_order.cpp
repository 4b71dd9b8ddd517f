#include "cli/cli_active_order.h"

#include <fmt/format.h>

#include "api/records.h"
#include "api/state_files.h"
#include "ops/engine/order_folder.h"

namespace kev::cli {

namespace {

// The command line only reads the order the window made active; the refusal says how a
// command-line user gets there, and that activate is not the way.
constexpr const char* HOW_TO_ACTIVATE =
    "активный заказ выбирают в окне программы: запустите kevrolin-client без аргументов, "
    "Файл → «Выбрать активный альбом» (activate только проверяет и показывает заказ)";

}  // namespace

std::optional<std::string> setup_dat_refusal(const std::filesystem::path& base_dir) {
    if (auto fault = api::setup_dat_fault(base_dir))
        return fmt::format("{} — {}", *fault, HOW_TO_ACTIVATE);
    return std::nullopt;
}

Result<ops::ActiveOrder> cli_active_order(const std::filesystem::path& base_dir) {
    if (auto refusal = setup_dat_refusal(base_dir))
        return fail(Error(std::move(*refusal)));
    auto setup = api::read_setup_dat(base_dir / "setup.dat");
    if (!setup) {
        return fail(Error(fmt::format("setup-файл не читается — {}", HOW_TO_ACTIVATE)));
    }
    auto it = setup->find("active_dir");
    if (it == setup->end() || !it->second.is_string()) {
        return fail(Error(fmt::format("в setup-файле нет active_dir — {}", HOW_TO_ACTIVATE)));
    }
    std::filesystem::path folder = it->second.get<std::string>();
    // The folder the window made active was renamed or moved since: no step may make it again.
    if (auto moved = ops::order_folder_moved_text(folder))
        return fail(Error(std::move(*moved)));
    auto album = api::read_album_info(folder);
    if (!album)
        return fail(std::move(album).error());
    return ops::ActiveOrder{std::move(folder), album->id};
}

}  // namespace kev::cli
