#include "cli/cli_active_order.h"

#include "api/records.h"
#include "api/state_files.h"

namespace kev::cli {

Result<ops::ActiveOrder> cli_active_order(const std::filesystem::path& base_dir) {
    auto setup = api::read_setup_dat(base_dir / "setup.dat");
    if (!setup) {
        return fail(
            Error("setup-файл не читается — сначала откройте папку альбома в окне приложения"));
    }
    auto it = setup->find("active_dir");
    if (it == setup->end() || !it->second.is_string()) {
        return fail(Error("в setup-файле нет active_dir — откройте папку альбома в окне"));
    }
    std::filesystem::path folder = it->second.get<std::string>();
    auto album = api::read_album_info(folder);
    if (!album)
        return fail(std::move(album).error());
    return ops::ActiveOrder{std::move(folder), album->id};
}

}  // namespace kev::cli
