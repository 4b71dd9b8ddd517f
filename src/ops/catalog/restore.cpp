#include "ops/catalog/restore.h"

#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "ops/catalog/catalog_tree.h"
#include "ops/catalog/pull.h"
#include "platform/move_no_replace.h"
#include "util/file_io.h"

namespace kev::ops::catalog {

namespace fs = std::filesystem;

namespace {

// Enough for a backup of every overwrite a studio could ever run.
constexpr unsigned MAX_BACKUPS = 10000;

struct SetAside {
    fs::path file;
    fs::path backup;
};

fs::path backup_name(const fs::path& file, unsigned n) {
    fs::path backup = file;
    backup += n == 1 ? std::string(".bak") : fmt::format(".{}.bak", n);
    return backup;
}

// Nothing to do for a file that is not there; an error text when it cannot be moved.
Result<std::optional<SetAside>, std::string> set_aside(const fs::path& file) {
    std::error_code ec;
    if (!fs::is_regular_file(file, ec))
        return std::optional<SetAside>();
    std::error_code err;
    for (unsigned n = 1; n <= MAX_BACKUPS; ++n) {
        const fs::path backup = backup_name(file, n);
        err = platform::move_no_replace(file, backup);
        if (!err)
            return std::optional<SetAside>(SetAside{file, backup});
        if (err != std::errc::file_exists)
            break;
    }
    return fail(fmt::format("отложить {}: {}", file.string(), fileio::os_error_text(err)));
}

// Newest first, each over whatever the failed run left in its place.
void put_back(const std::vector<SetAside>& moved, const OpSender& sender) {
    for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
        std::error_code ec;
        fs::rename(it->backup, it->file, ec);
        if (ec)
            sender.log(fmt::format("не удалось вернуть {} из {}: {}", it->file.string(),
                                   it->backup.string(), fileio::os_error_text(ec)));
    }
    if (!moved.empty())
        sender.log("прежние файлы каталога возвращены на место");
}

}  // namespace

CatalogText restore_over(const fs::path& root, const OpSender& sender,
                         const std::function<CatalogText()>& pull) {
    std::vector<fs::path> files{root / JOURNAL_FILE};
    for (const CatalogOrgFolder& school : find_catalog_org_folders(root))
        files.push_back(school.org_dir / MANIFEST_FILE);
    std::vector<SetAside> moved;
    for (const fs::path& file : files) {
        auto aside = set_aside(file);
        if (!aside) {
            put_back(moved, sender);
            return fail(std::move(aside).error());
        }
        if (*aside)
            moved.push_back(std::move(**aside));
    }
    auto pulled = pull();
    if (!pulled)
        put_back(moved, sender);
    return pulled;
}

CatalogText restore_catalog(const api::ApiClient& client, const fs::path& root, bool merge,
                            const OpSender& sender) {
    auto server = fetch_server_catalog(client);
    if (!server)
        return fail(std::move(server).error());
    if (merge)
        return apply_server_catalog(client, root, std::move(*server), true, sender);
    return restore_over(root, sender, [&] {
        return apply_server_catalog(client, root, std::move(*server), false, sender);
    });
}

}  // namespace kev::ops::catalog
