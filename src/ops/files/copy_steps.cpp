#include "ops/files/copy_steps.h"

#include <fmt/format.h>

#include "ops/files/copy_helpers.h"
#include "ops/files/local_files.h"

namespace kev::ops::files {

namespace fs = std::filesystem;

std::optional<fs::path> place_destination(const fs::path& order_folder, const std::string& dst) {
    auto destination = join_server_path(order_folder, dst);
    if (destination) {
        create_dirs_inside(order_folder, destination->parent_path());
    }
    return destination;
}

void log_refused_destination(const OpSender& sender, const std::string& source,
                             const std::string& dst) {
    sender.log(fmt::format("Ошибка копирования {}: {}", source,
                           fmt::format("путь назначения вне папки заказа ({})", dst)));
}

std::uint64_t copy_sources(const fs::path& order_folder, const std::vector<fs::path>& sources,
                           const fs::path& destination, const OpSender& sender) {
    std::uint64_t copied = 0;
    for (const auto& source : sources) {
        const fs::path target = copy_target_path(source, destination);
        auto real = write_target_inside(order_folder, target);
        Status copy = real ? copy_file_keep_mtime(source, *real) : Status(real.error());
        if (!copy) {
            sender.log(
                fmt::format("Ошибка копирования {}: {}", source.string(), copy.error().full()));
            continue;
        }
        ++copied;
    }
    return copied;
}

void create_album_raw_folders(const fs::path& order_folder) {
    create_dirs_inside(order_folder, order_folder / "album" / "cr3");
    create_dirs_inside(order_folder, order_folder / "album" / "jpg");
}

}  // namespace kev::ops::files
